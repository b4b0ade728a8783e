#pragma once
// The settings: the JSON objects of the system-wide and the per-user
// "config.json", the user's over the system's key by key ("path_mappings"
// merged mapping by mapping), with "path_mappings" defaulting to
// {"Z:": "/data/input"} when no file sets it. Loaded once per command and
// passed by value to whoever reads it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// The largest settings file read; a larger one is refused rather than read
// into memory. Real settings files are a few hundred bytes.
inline constexpr std::size_t MAX_SETTINGS_BYTES = std::size_t{1} << 20;

// The most path mappings the settings may hold, all files together: each
// asset folder of a scene is tried against every mapping, and yields a remap
// item for each one it begins with.
inline constexpr std::size_t MAX_PATH_MAPPINGS = 1000;

// A settings file cannot be read, is too large, or holds something other
// than a JSON object of usable settings; the message names the file and the
// reason.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The per-user data folder of the tool: $XDG_DATA_HOME/quillbarrow-cli
// (when that is an absolute path), or else ~/.local/share/quillbarrow-cli
// (macOS: ~/Library/Application Support/quillbarrow-cli); nothing when the
// user has no home folder (home_folder()). Does not touch the disk beyond
// the password database.
std::optional<std::filesystem::path> config_dir();

// config_dir() joined with "config.json".
std::optional<std::filesystem::path> config_file();

// The system-wide settings files: "quillbarrow-cli/config.json" under each
// absolute folder of $XDG_CONFIG_DIRS (":"-separated; /etc/xdg when unset
// or empty), most important first. Does not touch the disk.
std::vector<std::filesystem::path> system_config_files();

// Every settings file in the order it is read, least important first: the
// system-wide files from the last folder to the first, then config_file()
// when there is one.
std::vector<std::filesystem::path> settings_files();

// Reads the settings from `files`, each over the ones before it: its
// members replace theirs, except that two "path_mappings" objects are
// merged, the later file's mapping winning for a prefix both set. A missing
// file is passed over. SettingsError, naming the file, for one that is no
// regular file (a folder, a FIFO, a device), cannot be opened or read
// (a loop of links, no permission), is larger than MAX_SETTINGS_BYTES, does
// not hold a JSON object, has a "path_mappings" that is not an object of
// texts or that holds a control character, or brings the mappings past
// MAX_PATH_MAPPINGS.
Json load_settings(const std::vector<std::filesystem::path>& files);

}  // namespace quillbarrow::cli
