#pragma once
// The command line: the subcommands `submit`, `completion`, `status`,
// `config`, `replay`, `history` and `diff`, and the options of the table in
// option_table.hpp, read with the conventions script users know from
// argparse: unknown words collected and ignored (each with a warning),
// unambiguous prefixes of long options, `--opt value` and `--opt=value`,
// -h/--help anywhere. An unknown word that is one or two edits from an
// option's name is taken for that option mistyped, and makes the command
// line malformed.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillbarrow::cli {

// The options of `submit`; absent options stay empty (flags false).
struct SubmitArgs {
  std::optional<std::string> project_name;
  std::optional<std::string> job_file;
  bool skip_auto_download = false;
  bool disable_project_upload = false;
  std::optional<std::string> product;
  std::optional<std::string> product_version;
  std::optional<std::string> machine_type;
  std::optional<std::string> submission_name;
  std::optional<long long> machines;
  bool confirm = false;
  bool skip_credits_budget = false;
  std::optional<double> credits_budget;
  std::optional<std::string> credits_budget_action;
  bool upload_all_files = false;
  bool dry_run = false;
  bool json = false;
  bool upload_scene_assets = false;
  bool strict_assets = false;
  std::optional<std::string> unreal_args;
  std::optional<bool> require_windows;   // --require-windows / --no-require-windows
  std::optional<bool> download_results;  // --download-results / --no-download-results
  std::optional<std::string> download_path;
  std::optional<std::string> output_path;
  bool hash_all = false;  // hash every recorded file, whatever its size
  // Options of `replay` and `diff`, read into this record as the option
  // table's entries point into it.
  bool verify = false;
  bool allow_changed = false;

  bool operator==(const SubmitArgs&) const = default;
};

// `completion`: the shell ("bash" or "zsh") to print the script for.
struct CompletionArgs {
  std::string shell;
};

// `status`: the project's name and whether to print the agent's reply as
// JSON text.
struct StatusArgs {
  std::string project_name;
  bool json = false;
};

// `replay`: the receipt, plan or request to send again, and its options.
struct ReplayArgs {
  std::string file;
  std::optional<std::string> project_name;  // replaces the recorded one
  bool json = false;
  bool dry_run = false;
  bool verify = false;
  bool allow_changed = false;
  bool hash_all = false;
};

// `history`: the project whose receipts to list (all when none), as lines
// or as one JSON array.
struct HistoryArgs {
  std::optional<std::string> project_name;
  bool json = false;
};

// `diff`: the receipt or plan whose files to compare with the disk.
struct DiffArgs {
  std::string file;
  bool verify = false;
};

// `config show`: whether to print the settings as JSON text.
struct ConfigArgs {
  bool json = false;
};

// A command line that was read: the subcommand with its options (at most one
// present; none when no subcommand was given), the words that were not
// recognised, and one warning line for each of them, ready for standard
// error.
struct ParsedCommandLine {
  std::optional<SubmitArgs> submit;
  std::optional<CompletionArgs> completion;
  std::optional<StatusArgs> status;
  std::optional<ReplayArgs> replay;
  std::optional<HistoryArgs> history;
  std::optional<DiffArgs> diff;
  std::optional<ConfigArgs> config;
  std::vector<std::string> unknown_args;
  std::vector<std::string> warnings;
};

// -h/--help was given: `text` is the help of the parser it was given to.
struct HelpRequest {
  std::string text;
};

// The command line is malformed: `usage` is the usage of the parser that
// failed and `message` the error line, both ready to print; `command` the
// subcommand whose words are malformed (empty for the tool's own), and
// `json` and `dry_run` the output options among those words, each option
// word read on its own, so that what the command asked its standard output
// to carry is known even when the rest of its words are not.
struct UsageError {
  std::string usage;
  std::string message;
  std::string command = {};
  bool json = false;
  bool dry_run = false;
};

// --version was given to the tool.
struct VersionRequest {};

using CommandLineResult =
    std::variant<ParsedCommandLine, HelpRequest, UsageError, VersionRequest>;

// Reads `words` (the arguments after the program name). Never throws for
// any input.
CommandLineResult parse_command_line(const std::vector<std::string>& words,
                                     const std::string& program_name);

// The full help of the top-level parser (usage, description, subcommands,
// its options), ending with a line end.
std::string top_level_help(const std::string& program_name);

}  // namespace quillbarrow::cli
