#pragma once
// The settings: the JSON object of the per-user "config.json", with
// "path_mappings" defaulting to {"Z:": "/data/input"} when the file does not
// set it. Loaded once per command and passed by value to whoever reads it.

#include <filesystem>
#include <stdexcept>

#include "quillbarrow/json_text.hpp"

namespace quillbarrow::cli {

// The settings file holds something other than a JSON object; the message
// names the file and the reason.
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

// Reads the settings from `path`. A missing or unreadable file gives the
// defaults; content that is not a JSON object throws SettingsError.
Json load_settings(const std::filesystem::path& path);

}  // namespace quillbarrow::cli
