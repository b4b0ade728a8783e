#pragma once
// The `config show` command: every setting in force with where it comes
// from (the settings file that set it last, or the built-in default),
// readable or as one line of JSON text.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/cli/settings.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// Where the command prints (the settings on `out`, a failure's one line on
// `err`) and the settings files it reads, least important first.
struct ConfigEnvironment {
  std::ostream& out;
  std::ostream& err;
  std::vector<std::filesystem::path> files;
};

// Loads the settings from the environment's files and prints them; returns
// 0, or 1 after one "Error: " line on `err` when a settings file is refused.
int run_config_show(const ConfigArgs& args, ConfigEnvironment& environment);

// The JSON form: one member per setting, in the settings' order, each
// {"value": ..., "from": "<file>" | "default"}; "path_mappings" also has
// "from_by_prefix", each prefix's own origin, beside its "from", the last
// file that set it.
Json settings_with_origins(const Json& settings, const SettingOrigins& origins);

// The readable form: a line per setting, `key: value  (origin)`, the value
// as JSON text; an object "path_mappings" a line per prefix,
// `path_mappings["Z:"]: "/data/input"  (origin)`. Then the settings files,
// one a line, each with whether it was read. Ends with a line end.
std::string readable_settings(const Json& settings, const SettingOrigins& origins,
                              const std::vector<std::filesystem::path>& files);

}  // namespace quillbarrow::cli
