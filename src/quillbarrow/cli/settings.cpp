#include "quillbarrow/cli/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// "settings file '<path>' <reason>", the path shown escaped.
std::string settings_failure(const std::filesystem::path& path, std::string_view reason) {
  std::string text = "settings file '";
  text += escape_control(path.string());
  text += "' ";
  text += reason;
  return text;
}

// The whole file, or nothing when it cannot be opened or read. Reads at
// most one byte past MAX_SETTINGS_BYTES, whatever the file claims its size
// is, and throws SettingsError when that byte is there.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content(MAX_SETTINGS_BYTES + 1, '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (file.bad()) return std::nullopt;
  content.resize(static_cast<std::size_t>(file.gcount()));
  if (content.size() > MAX_SETTINGS_BYTES) {
    throw SettingsError(settings_failure(
        path, "is larger than " + std::to_string(MAX_SETTINGS_BYTES) + " bytes"));
  }
  return content;
}

// The settings object of one file, or nothing when it cannot be read.
std::optional<Json> read_settings_file(const std::filesystem::path& path) {
  const auto content = read_file(path);
  if (!content) return std::nullopt;
  Json settings;
  try {
    settings = parse_json(*content);
  } catch (const Json::exception& error) {
    throw SettingsError(settings_failure(path, std::string("is not valid JSON: ") + error.what()));
  }
  if (!settings.is_object())
    throw SettingsError(settings_failure(path, "does not hold a JSON object"));
  return settings;
}

Json default_path_mappings() { return Json::object({{"Z:", "/data/input"}}); }

}  // namespace

std::filesystem::path config_dir() {
#if defined(__APPLE__)
  std::filesystem::path base =
      std::filesystem::path(environment("HOME").value_or("")) / "Library" / "Application Support";
#else
  std::filesystem::path base;
  if (auto xdg = environment("XDG_DATA_HOME")) {
    base = *xdg;
  } else {
    base = std::filesystem::path(environment("HOME").value_or("")) / ".local" / "share";
  }
#endif
  return base / std::string(APP_NAME);
}

std::filesystem::path config_file() { return config_dir() / "config.json"; }

std::vector<std::filesystem::path> system_config_files() {
  const std::string folders = environment("XDG_CONFIG_DIRS").value_or("/etc/xdg");
  std::vector<std::filesystem::path> files;
  std::size_t begin = 0;
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path folder = folders.substr(begin, end - begin);
    // Relative entries have no meaning here and are left out.
    if (folder.is_absolute()) files.push_back(folder / std::string(APP_NAME) / "config.json");
    begin = end + 1;
  }
  return files;
}

std::vector<std::filesystem::path> settings_files() {
  std::vector<std::filesystem::path> files = system_config_files();
  std::reverse(files.begin(), files.end());
  files.push_back(config_file());
  return files;
}

Json load_settings(const std::vector<std::filesystem::path>& files) {
  SettingOrigins origins;
  return load_settings(files, origins);
}

Json load_settings(const std::vector<std::filesystem::path>& files, SettingOrigins& origins) {
  Json settings = Json::object();
  for (const auto& path : files) {
    auto file_settings = read_settings_file(path);
    if (!file_settings) continue;
    origins.files_read.push_back(path);
    for (auto& [key, value] : file_settings->items()) {
      Json& current = settings[key];
      origins.keys[key] = path;
      if (key == "path_mappings" && current.is_object() && value.is_object()) {
        for (auto& [prefix, target] : value.items()) {
          current[prefix] = std::move(target);
          origins.mapping_prefixes[prefix] = path;
        }
      } else {
        current = std::move(value);
        if (key == "path_mappings") {
          // A whole mapping replaced: every prefix is now this file's.
          origins.mapping_prefixes.clear();
          if (current.is_object())
            for (const auto& [prefix, target] : current.items())
              origins.mapping_prefixes[prefix] = path;
        }
      }
    }
  }
  if (!settings.contains("path_mappings")) {
    settings["path_mappings"] = default_path_mappings();
    origins.keys["path_mappings"] = std::filesystem::path();
    for (const auto& [prefix, target] : settings["path_mappings"].items())
      origins.mapping_prefixes[prefix] = std::filesystem::path();
  }
  return settings;
}

}  // namespace quillbarrow::cli
