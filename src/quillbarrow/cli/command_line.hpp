#pragma once
// The command line: one optional subcommand, `submit` with its fourteen
// options or `status` with its project name and --json, read with the
// conventions script users know from argparse: unknown words collected and
// ignored, unambiguous prefixes of long options, `--opt value` and
// `--opt=value`, -h/--help anywhere.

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
};

// The words of `status`: the project's name and whether to print the
// agent's reply as JSON text.
struct StatusArgs {
  std::string project_name;
  bool json = false;
};

// A command line that was read: the subcommand with its options (at most
// one of `submit` and `status`; neither when no subcommand was given), and
// the words that were not recognised.
struct ParsedCommandLine {
  std::optional<SubmitArgs> submit;
  std::optional<StatusArgs> status;
  std::vector<std::string> unknown_args;
};

// -h/--help was given: `text` is the help of the parser it was given to.
struct HelpRequest {
  std::string text;
};

// The command line is malformed: `usage` is the usage of the parser that
// failed and `message` the error line, both ready to print.
struct UsageError {
  std::string usage;
  std::string message;
};

using CommandLineResult = std::variant<ParsedCommandLine, HelpRequest, UsageError>;

// Reads `words` (the arguments after the program name). Never throws for
// any input.
CommandLineResult parse_command_line(const std::vector<std::string>& words,
                                     const std::string& program_name);

// The full help of the top-level parser (usage, description, subcommands,
// help option), ending with a line end.
std::string top_level_help(const std::string& program_name);

}  // namespace quillbarrow::cli
