#include "quillbarrow/cli/settings.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "quillbarrow/cli/constants.hpp"

namespace quillbarrow::cli {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return content;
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

Json load_settings(const std::filesystem::path& path) {
  Json settings = Json::object();
  if (auto content = read_file(path)) {
    try {
      settings = Json::parse(*content);
    } catch (const Json::exception& error) {
      throw SettingsError("settings file '" + path.string() + "' is not valid JSON: " +
                          error.what());
    }
    if (!settings.is_object())
      throw SettingsError("settings file '" + path.string() + "' does not hold a JSON object");
  }
  if (!settings.contains("path_mappings")) settings["path_mappings"] = default_path_mappings();
  return settings;
}

}  // namespace quillbarrow::cli
