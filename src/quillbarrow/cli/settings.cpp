#include "quillbarrow/cli/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/platform.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

SettingsError settings_failure(const fs::path& path, std::string_view reason) {
  return SettingsError(messages::settings_file_fault(escape_control(path.string()), reason));
}

// Closes a descriptor when it goes away.
struct OpenFile {
  int fd;
  ~OpenFile() { ::close(fd); }
};

// The whole file, or nothing when no entry has its name (a link to nothing
// included). Anything else that is not a regular file, or cannot be opened
// or read, throws SettingsError. Opening does not wait for a FIFO's writer,
// and at most one byte past MAX_SETTINGS_BYTES is read, whatever the file
// claims its size is: when that byte is there, SettingsError too.
std::optional<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  if (fd < 0) throw settings_failure(path, messages::settings_file_unopenable(errno_text(errno)));
  const OpenFile file{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    throw settings_failure(path, messages::settings_file_unreadable(errno_text(errno)));
  if (S_ISDIR(status.st_mode)) throw settings_failure(path, messages::SETTINGS_FILE_IS_FOLDER);
  if (!S_ISREG(status.st_mode))
    throw settings_failure(path, messages::SETTINGS_FILE_NOT_REGULAR);
  std::string content(MAX_SETTINGS_BYTES + 1, '\0');
  std::size_t size = 0;
  while (size < content.size()) {
    const ssize_t got = ::read(fd, content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw settings_failure(path, messages::settings_file_unreadable(errno_text(errno)));
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > MAX_SETTINGS_BYTES)
    throw settings_failure(path, messages::settings_file_too_large(MAX_SETTINGS_BYTES));
  content.resize(size);
  return content;
}

// Whether `text` (UTF-8) holds a control character: one that would be
// escaped before it reaches a terminal.
bool holds_control_character(const std::string& text) { return escape_control(text) != text; }

// Refuses a "path_mappings" member that the remap file cannot be written
// from: not an object, a target that is not a text, or a prefix or target
// that holds a control character (XML cannot carry most of them).
void check_path_mappings(const Json& mappings, const fs::path& path) {
  if (!mappings.is_object()) throw settings_failure(path, messages::PATH_MAPPINGS_NOT_OBJECT);
  for (const auto& [prefix, target] : mappings.items()) {
    if (!target.is_string())
      throw settings_failure(path, messages::path_mapping_target_not_text(escape_control(prefix)));
    if (holds_control_character(prefix) ||
        holds_control_character(target.get_ref<const std::string&>()))
      throw settings_failure(path,
                             messages::path_mapping_control_character(escape_control(prefix)));
  }
}

// The settings object of one file, or nothing when it is missing.
std::optional<Json> read_settings_file(const fs::path& path) {
  const auto content = read_file(path);
  if (!content) return std::nullopt;
  Json settings;
  try {
    settings = parse_json(*content);
  } catch (const Json::exception& error) {
    throw settings_failure(path, messages::settings_file_not_json(error.what()));
  }
  if (!settings.is_object()) throw settings_failure(path, messages::SETTINGS_FILE_NOT_OBJECT);
  if (settings.contains("path_mappings")) check_path_mappings(settings["path_mappings"], path);
  return settings;
}

Json default_path_mappings() { return Json::object({{"Z:", "/data/input"}}); }

}  // namespace

std::optional<fs::path> config_dir() {
#if defined(__APPLE__)
  const std::optional<fs::path> home = home_folder();
  if (!home) return std::nullopt;
  const fs::path base = *home / "Library" / "Application Support";
#else
  fs::path base;
  if (auto data_home = folder_from_environment("XDG_DATA_HOME")) {
    base = *data_home;
  } else if (auto home = home_folder()) {
    base = *home / ".local" / "share";
  } else {
    return std::nullopt;
  }
#endif
  return base / std::string(APP_NAME);
}

std::optional<fs::path> config_file() {
  std::optional<fs::path> folder = config_dir();
  if (!folder) return std::nullopt;
  return *folder / "config.json";
}

std::vector<fs::path> system_config_files() {
  const std::string folders = environment("XDG_CONFIG_DIRS").value_or("/etc/xdg");
  std::vector<fs::path> files;
  std::size_t begin = 0;
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const fs::path folder = folders.substr(begin, end - begin);
    // Relative entries have no meaning here and are left out.
    if (folder.is_absolute()) files.push_back(folder / std::string(APP_NAME) / "config.json");
    begin = end + 1;
  }
  return files;
}

std::vector<fs::path> settings_files() {
  std::vector<fs::path> files = system_config_files();
  std::reverse(files.begin(), files.end());
  if (auto user_file = config_file()) files.push_back(std::move(*user_file));
  return files;
}

Json load_settings(const std::vector<fs::path>& files) {
  Json settings = Json::object();
  for (const auto& path : files) {
    auto file_settings = read_settings_file(path);
    if (!file_settings) continue;
    for (auto& [key, value] : file_settings->items()) {
      Json& current = settings[key];
      if (key == "path_mappings" && current.is_object()) {
        for (auto& [prefix, target] : value.items()) current[prefix] = std::move(target);
      } else {
        current = std::move(value);
      }
      if (key == "path_mappings" && current.size() > MAX_PATH_MAPPINGS)
        throw settings_failure(path, messages::too_many_path_mappings(MAX_PATH_MAPPINGS));
    }
  }
  if (!settings.contains("path_mappings")) settings["path_mappings"] = default_path_mappings();
  return settings;
}

}  // namespace quillbarrow::cli
