#pragma once
// The settings: the JSON objects of the system-wide and the per-user
// "config.json", the user's over the system's key by key ("path_mappings"
// merged mapping by mapping), with "path_mappings" defaulting to
// {"Z:": "/data/input"} when no file sets it. Loaded once per command and
// passed by value to whoever reads it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// The largest settings file read; a larger one is refused rather than read
// into memory. Real settings files are a few hundred bytes.
inline constexpr std::size_t MAX_SETTINGS_BYTES = std::size_t{1} << 20;

// A settings file holds something other than a JSON object, or is too
// large; the message names the file and the reason.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The per-user data folder of the tool: $XDG_DATA_HOME/quillbarrow-cli, or
// else ~/.local/share/quillbarrow-cli (macOS: ~/Library/Application
// Support/quillbarrow-cli). Does not touch the disk.
std::filesystem::path config_dir();

// config_dir() joined with "config.json".
std::filesystem::path config_file();

// The system-wide settings files: "quillbarrow-cli/config.json" under each
// absolute folder of $XDG_CONFIG_DIRS (":"-separated; /etc/xdg when unset
// or empty), most important first. Does not touch the disk.
std::vector<std::filesystem::path> system_config_files();

// Every settings file in the order it is read, least important first: the
// system-wide files from the last folder to the first, then config_file().
std::vector<std::filesystem::path> settings_files();

// Reads the settings from `files`, each over the ones before it: its
// members replace theirs, except that two "path_mappings" objects are
// merged, the later file's mapping winning for a prefix both set. A missing
// or unreadable file is passed over; one larger than MAX_SETTINGS_BYTES, or
// whose content is not a JSON object, throws SettingsError naming it.
Json load_settings(const std::vector<std::filesystem::path>& files);

// Where the settings in force came from. An empty path stands for the
// built-in default.
struct SettingOrigins {
  // By key of the settings: the file that set the key last.
  std::map<std::string, std::filesystem::path> keys;
  // By prefix of an object "path_mappings": the file that set the prefix
  // last.
  std::map<std::string, std::filesystem::path> mapping_prefixes;
  // The files that were read, in the order they were read.
  std::vector<std::filesystem::path> files_read;
};

// load_settings(files), also filling `origins`.
Json load_settings(const std::vector<std::filesystem::path>& files, SettingOrigins& origins);

}  // namespace quillbarrow::cli
