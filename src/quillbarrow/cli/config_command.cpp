#include "quillbarrow/cli/config_command.hpp"

#include <string_view>
#include <system_error>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

// The origin of a setting as the readable form shows it: the file's path
// with its control characters escaped, or "default".
std::string readable_origin(const std::filesystem::path& file) {
  return file.empty() ? std::string(messages::DEFAULT_ORIGIN) : escape_control(file.string());
}

// The origin as a JSON text: the file's path as it is when it is UTF-8
// text (JSON cannot carry anything else), else escaped; or "default".
Json json_origin(const std::filesystem::path& file) {
  if (file.empty()) return std::string(messages::DEFAULT_ORIGIN);
  const std::string path = file.string();
  return find_invalid_utf8(path) ? escape_control(path) : path;
}

std::filesystem::path origin_of(const std::map<std::string, std::filesystem::path>& origins,
                                const std::string& name) {
  const auto found = origins.find(name);
  return found == origins.end() ? std::filesystem::path() : found->second;
}

// What became of one settings file: a file that is there is read, or the
// loading refused it before anything is shown.
std::string_view file_state(const std::filesystem::path& file, const SettingOrigins& origins) {
  for (const auto& read : origins.files_read)
    if (read == file) return messages::SETTINGS_FILE_READ;
  return messages::SETTINGS_FILE_ABSENT;
}

}  // namespace

Json settings_with_origins(const Json& settings, const SettingOrigins& origins) {
  Json shown = Json::object();
  for (const auto& [key, value] : settings.items()) {
    Json entry = {{"value", value}, {"from", json_origin(origin_of(origins.keys, key))}};
    if (key == "path_mappings" && value.is_object()) {
      Json by_prefix = Json::object();
      for (const auto& [prefix, target] : value.items())
        by_prefix[prefix] = json_origin(origin_of(origins.mapping_prefixes, prefix));
      entry["from_by_prefix"] = std::move(by_prefix);
    }
    shown[key] = std::move(entry);
  }
  return shown;
}

std::string readable_settings(const Json& settings, const SettingOrigins& origins,
                              const std::vector<std::filesystem::path>& files) {
  std::string out;
  for (const auto& [key, value] : settings.items()) {
    if (key == "path_mappings" && value.is_object() && !value.empty()) {
      for (const auto& [prefix, target] : value.items())
        out += messages::setting_line(
                   concat({"path_mappings[", to_json_text(Json(prefix)), "]"}),
                   to_json_text(target),
                   readable_origin(origin_of(origins.mapping_prefixes, prefix))) +
               "\n";
      continue;
    }
    out += messages::setting_line(escape_control(key), to_json_text(value),
                                  readable_origin(origin_of(origins.keys, key))) +
           "\n";
  }
  out += concat({"\n", messages::SETTINGS_FILES_HEADING, "\n"});
  for (const auto& file : files)
    out += messages::settings_file_line(escape_control(file.string()), file_state(file, origins)) +
           "\n";
  return out;
}

int run_config_show(const ConfigArgs& args, ConfigEnvironment& environment) {
  SettingOrigins origins;
  Json settings;
  try {
    settings = load_settings(environment.files, origins);
  } catch (const SettingsError& error) {
    environment.err << messages::error(error.what()) << std::endl;
    return 1;
  }
  environment.out << (args.json ? to_json_text(settings_with_origins(settings, origins)) + "\n"
                                : readable_settings(settings, origins, environment.files))
                  << std::flush;
  return 0;
}

}  // namespace quillbarrow::cli
