/*
 * Reads the argument words into one of three results: parsed `submit` or `status` options, a help
 * text, or a usage error, following argparse's conventions. parse_command_line scans the top-level
 * words until the first positional word, and parse_command hands the rest to parse_submit or
 * parse_status. Words not recognised along the way are collected and passed down, so
 * ParsedCommandLine reports them all together. parse_submit is driven by the SUBMIT_OPTIONS table,
 * whose member pointers say which SubmitArgs field a text or flag value fills. The usage and help
 * texts are built from the same definitions by usage_item, wrap_usage and help_entry, so the
 * listing and the parsing stay in step.
 */
#include "quillbarrow/cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "quillbarrow/text.hpp"

namespace quillbarrow::cli {

namespace {

// Flag and Help take no value, and Text, Integer and Number take one. Integer always writes
// `machines` and Number always writes `credits_budget`, so each of those kinds fits only one
// option.
enum class Kind { Text, Integer, Number, Flag, Help };

// One option of `submit`: its long name, value kind, help text, and where
// its value goes.
struct OptionDef {
  std::string_view name;
  Kind kind;
  std::string_view metavar;
  std::string_view help;
  // Set only for Text options. parse_submit dereferences it for every Text entry without checking,
  // so a Text entry must point at a field.
  std::optional<std::string> SubmitArgs::*text = nullptr;
  // Set only for Flag options. The Help option leaves it null, but parse_submit returns before it
  // would be used.
  bool SubmitArgs::*flag = nullptr;
};

// Shared by the submit, status and top-level help texts.
constexpr std::string_view HELP_HELP = "show this help message and exit";

// The options in the order the help lists them.
const std::array<OptionDef, 14> SUBMIT_OPTIONS = {{
    {"--project-name", Kind::Text, "PROJECT_NAME", "Project name", &SubmitArgs::project_name},
    {"--job-file", Kind::Text, "JOB_FILE", "job file absolute path", &SubmitArgs::job_file},
    {"--skip-auto-download", Kind::Flag, "",
     "pass this flag to prevent auto download of results", nullptr,
     &SubmitArgs::skip_auto_download},
    {"--disable-project-upload", Kind::Flag, "",
     "pass this flag to disable uploading all files from the root folder of scene file", nullptr,
     &SubmitArgs::disable_project_upload},
    {"--product", Kind::Text, "PRODUCT",
     "pass this argument to specify the required product from the command line.",
     &SubmitArgs::product},
    {"--product-version", Kind::Text, "PRODUCT_VERSION",
     "pass this argument to specify the required product version from the command line.",
     &SubmitArgs::product_version},
    {"--machine-type", Kind::Text, "MACHINE_TYPE",
     "pass this argument to specify the required machine type from the command line.",
     &SubmitArgs::machine_type},
    {"--submission-name", Kind::Text, "SUBMISSION_NAME",
     "pass this argument to specify the submission name from the command line.",
     &SubmitArgs::submission_name},
    {"--machines", Kind::Integer, "MACHINES",
     "pass this argument to specify the number of machines from the command line.\n"
     "Pass 0 to use your default number of machine instances as set in the portal."},
    {"--confirm", Kind::Flag, "",
     "pass this argument to confirm the submission from the command line.", nullptr,
     &SubmitArgs::confirm},
    {"--skip-credits-budget", Kind::Flag, "", "pass this argument to skip setting credits budget",
     nullptr, &SubmitArgs::skip_credits_budget},
    {"--credits-budget", Kind::Number, "CREDITS_BUDGET",
     "pass this argument to specify a budget for your job in terms of credits consumed. Pass a "
     "value greater than zero to set a credits budget. A value of zero or less will mean that no "
     "credits budget will be set and your submission will only be limited by the number of "
     "credits in your account."},
    {"--credits-budget-action", Kind::Text, "CREDITS_BUDGET_ACTION",
     "pass this argument to specify the action to trigger once the credits budget has been "
     "reached. Supported actions are 'alert', 'suspend' and 'terminate'.",
     &SubmitArgs::credits_budget_action},
    {"--upload-all-files", Kind::Flag, "",
     "pass this flag to upload all the files within the parent folder of the project file",
     nullptr, &SubmitArgs::upload_all_files},
}};

// Kept out of SUBMIT_OPTIONS because the help lists it by hand as "-h, --help". It is still put
// first in each lookup list, so a prefix such as "--h" resolves to it.
const OptionDef HELP_OPTION = {"--help", Kind::Help, "", HELP_HELP};

constexpr std::size_t USAGE_WIDTH = 78;
// An invocation plus two spaces must fit within this column for its help to start on the same
// line.
constexpr std::size_t HELP_COLUMN = 24;

// "[--name METAVAR]" or "[--flag]".
std::string usage_item(const OptionDef& option) {
  std::string item = "[";
  item += option.name;
  // Flags have an empty metavar, so they show as "[--confirm]".
  if (!option.metavar.empty()) {
    item += ' ';
    item += option.metavar;
  }
  item += ']';
  return item;
}

// Fills usage items into lines of at most USAGE_WIDTH columns, continuation
// lines indented under the first item.
std::string wrap_usage(const std::string& prefix, const std::vector<std::string>& items) {
  std::string out = prefix;
  std::size_t line_length = prefix.size();
  // Continuation lines start under the first item. The prefix "usage: qb submit ", for example, is
  // 17 characters long.
  std::string indent(prefix.size(), ' ');
  bool line_has_item = false;
  for (const auto& item : items) {
    // A line breaks only when it already holds an item, so an item wider than USAGE_WIDTH still
    // gets printed on a line of its own.
    if (line_has_item && line_length + 1 + item.size() > USAGE_WIDTH) {
      out += "\n" + indent;
      line_length = indent.size();
      line_has_item = false;
    }
    if (line_has_item) {
      out += ' ';
      ++line_length;
    }
    out += item;
    line_length += item.size();
    line_has_item = true;
  }
  return out + "\n";
}

std::string submit_usage(const std::string& program_name) {
  // "[-h]" is added by hand because HELP_OPTION is not in the table.
  std::vector<std::string> items = {"[-h]"};
  for (const auto& option : SUBMIT_OPTIONS) items.push_back(usage_item(option));
  return wrap_usage("usage: " + program_name + " submit ", items);
}

std::string top_level_usage(const std::string& program_name) {
  return "usage: " + program_name + " [-h] {submit,status} ...\n";
}

// "  --name METAVAR" with the help at HELP_COLUMN, or on the next lines when
// the invocation is too wide; each line of a multi-line help is indented.
std::string help_entry(const std::string& invocation, std::string_view help) {
  std::string out = "  " + invocation;
  std::string indent(HELP_COLUMN, ' ');
  // "  --job-file JOB_FILE" is 21 characters, and 21 + 2 <= 24, so it is padded to column 24. "
  // --project-name PROJECT_NAME" is 29 characters, so its help starts on the next line after 24
  // spaces.
  if (out.size() + 2 <= HELP_COLUMN) {
    out.append(HELP_COLUMN - out.size(), ' ');
  } else {
    out += "\n" + indent;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = help.find('\n', start);
    // With no newline left, npos takes the rest of the help.
    out += help.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    out += indent;
    start = end + 1;
  }
  return out;
}

std::string submit_help(const std::string& program_name) {
  std::string out = submit_usage(program_name) + "\noptions:\n";
  out += help_entry("-h, --help", HELP_HELP);
  for (const auto& option : SUBMIT_OPTIONS) {
    std::string invocation(option.name);
    if (!option.metavar.empty()) {
      invocation += ' ';
      invocation += option.metavar;
    }
    out += help_entry(invocation, option.help);
  }
  return out;
}

// argparse's test for a word that is a negative number rather than an
// option: "-3", "-3.5", "-.5".
bool looks_like_negative_number(std::string_view word) {
  // "-" alone is not a number. "-5", "-3.5" and "-.5" pass, but "-5." and "-." fail because the
  // digits after the point are empty.
  if (word.size() < 2 || word[0] != '-') return false;
  std::string_view rest = word.substr(1);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (std::all_of(rest.begin(), rest.end(), is_digit)) return true;
  std::size_t point = rest.find('.');
  if (point == std::string_view::npos) return false;
  std::string_view before = rest.substr(0, point);
  std::string_view after = rest.substr(point + 1);
  return !after.empty() && std::all_of(before.begin(), before.end(), is_digit) &&
         std::all_of(after.begin(), after.end(), is_digit);
}

bool looks_like_option(std::string_view word) {
  // A lone "-" is not an option, so it can be a value or a positional word. A negative number such
  // as "-3" can be the value of --machines.
  return word.size() > 1 && word[0] == '-' && !looks_like_negative_number(word);
}

struct Lookup {
  const OptionDef* option = nullptr;
  std::vector<const OptionDef*> candidates;  // more than one: ambiguous
};

// Finds a long option by its exact name or else by an unambiguous prefix.
Lookup find_long_option(std::string_view name, const std::vector<const OptionDef*>& options) {
  Lookup lookup;
  for (const auto* option : options) {
    // An exact match wins before any prefix is tried, so "--product" never clashes with
    // "--product-version".
    if (option->name == name) {
      lookup.option = option;
      return lookup;
    }
  }
  for (const auto* option : options)
    if (option->name.substr(0, name.size()) == name) lookup.candidates.push_back(option);
  // No candidates leaves `option` null, and the caller treats the word as unknown.
  if (lookup.candidates.size() == 1) lookup.option = lookup.candidates.front();
  return lookup;
}

std::string ambiguous_message(std::string_view word, const Lookup& lookup) {
  std::string message = "ambiguous option: " + std::string(word) + " could match ";
  for (std::size_t i = 0; i < lookup.candidates.size(); ++i) {
    if (i > 0) message += ", ";
    message += lookup.candidates[i]->name;
  }
  return message;
}

// Errors from the subcommand carry the submit usage, not the top-level usage.
UsageError submit_error(const std::string& program_name, const std::string& message) {
  return {submit_usage(program_name), program_name + " submit: error: " + message + "\n"};
}

// Reads the words after `submit`.
CommandLineResult parse_submit(const std::vector<std::string>& words, std::size_t index,
                               const std::string& program_name,
                               std::vector<std::string> unknown_args) {
  // Help goes first, so "--h" matches --help, since no submit option starts with "h".
  std::vector<const OptionDef*> options = {&HELP_OPTION};
  for (const auto& option : SUBMIT_OPTIONS) options.push_back(&option);

  SubmitArgs args;
  while (index < words.size()) {
    const std::string& word = words[index++];
    // After "--", the remaining words are not read. Submit takes no positional words, so they all
    // become unknown.
    if (word == "--") {
      unknown_args.insert(unknown_args.end(), words.begin() + static_cast<std::ptrdiff_t>(index),
                          words.end());
      break;
    }
    // Only the exact "-h" counts. Words such as "-hx" fall through to the unknown words.
    if (word == "-h") return HelpRequest{submit_help(program_name)};
    // Positional words, single-dash words and the bare "--" check above leave here. "--x" passes
    // because it has three characters.
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      unknown_args.push_back(word);
      continue;
    }
    std::size_t equals = word.find('=');
    // The name ends at the first "=", and the value keeps any later ones: "--job-file=a=b" gives
    // the value "a=b".
    std::string name = word.substr(0, equals);
    std::optional<std::string> explicit_value;
    if (equals != std::string::npos) explicit_value = word.substr(equals + 1);

    Lookup lookup = find_long_option(name, options);
    // An ambiguous prefix is an error, while a prefix with no match is only unknown.
    if (!lookup.option && lookup.candidates.size() > 1)
      return submit_error(program_name, ambiguous_message(name, lookup));
    if (!lookup.option) {
      unknown_args.push_back(word);
      continue;
    }
    const OptionDef& option = *lookup.option;
    std::string argument = "argument " + std::string(option.name) + ": ";

    if (option.kind == Kind::Help || option.kind == Kind::Flag) {
      // "--confirm=yes" is refused instead of being read as a value.
      if (explicit_value)
        return submit_error(program_name,
                            argument + "ignored explicit argument '" + *explicit_value + "'");
      if (option.kind == Kind::Help) return HelpRequest{submit_help(program_name)};
      // Every Flag entry in the table sets `flag`.
      args.*option.flag = true;
      continue;
    }

    std::string value;
    if (explicit_value) {
      value = *explicit_value;
    } else if (index < words.size() && !looks_like_option(words[index])) {
      value = words[index++];
    } else {
      return submit_error(program_name, argument + "expected one argument");
    }

    switch (option.kind) {
      case Kind::Text:
        // A repeated option overwrites the earlier value, so the last one wins.
        args.*option.text = value;
        break;
      case Kind::Integer:
        args.machines = parse_int_text(value);
        // An empty result from parse_int_text is reported as an invalid int.
        if (!args.machines)
          return submit_error(program_name, argument + "invalid int value: '" + value + "'");
        break;
      case Kind::Number:
        args.credits_budget = parse_float_text(value);
        if (!args.credits_budget)
          return submit_error(program_name, argument + "invalid float value: '" + value + "'");
        break;
      default:
        break;
    }
  }
  // `status` stays empty, so at most one subcommand is ever set.
  return ParsedCommandLine{args, std::nullopt, std::move(unknown_args)};
}

// ---------------------------------------------------------------- status --
// `status PROJECT_NAME [--json]`: the first positional word is the name,
// further ones and unknown options are collected like submit's.

const OptionDef STATUS_JSON_OPTION = {
    "--json", Kind::Flag, "",
    "print the agent's reply itself, as one line of JSON text"};
constexpr std::string_view STATUS_NAME_METAVAR = "PROJECT_NAME";
constexpr std::string_view STATUS_NAME_HELP = "the name of the project, as it was submitted";

std::string status_usage(const std::string& program_name) {
  return wrap_usage("usage: " + program_name + " status ",
                    {"[-h]", usage_item(STATUS_JSON_OPTION), std::string(STATUS_NAME_METAVAR)});
}

std::string status_help(const std::string& program_name) {
  return status_usage(program_name) + "\npositional arguments:\n" +
         help_entry(std::string(STATUS_NAME_METAVAR), STATUS_NAME_HELP) + "\noptions:\n" +
         help_entry("-h, --help", HELP_HELP) +
         help_entry(std::string(STATUS_JSON_OPTION.name), STATUS_JSON_OPTION.help);
}

UsageError status_error(const std::string& program_name, const std::string& message) {
  return {status_usage(program_name), program_name + " status: error: " + message + "\n"};
}

// Reads the words after `status`.
CommandLineResult parse_status(const std::vector<std::string>& words, std::size_t index,
                               const std::string& program_name,
                               std::vector<std::string> unknown_args) {
  // "--h" and "--j" each match exactly one of these.
  const std::vector<const OptionDef*> options = {&HELP_OPTION, &STATUS_JSON_OPTION};
  std::optional<std::string> name;
  StatusArgs args;
  // The first positional word becomes the name, and any later ones are collected as unknown.
  auto positional = [&](const std::string& word) {
    if (name) {
      unknown_args.push_back(word);
    } else {
      name = word;
    }
  };
  while (index < words.size()) {
    const std::string& word = words[index++];
    if (word == "--") {
      while (index < words.size()) positional(words[index++]);
      break;
    }
    if (word == "-h") return HelpRequest{status_help(program_name)};
    if (word.size() >= 3 && word.compare(0, 2, "--") == 0) {
      const std::size_t equals = word.find('=');
      // No prefix of at least one letter fits both options, so a lookup is
      // never ambiguous here.
      const Lookup lookup = find_long_option(word.substr(0, equals), options);
      if (!lookup.option) {
        unknown_args.push_back(word);
        continue;
      }
      // "--json=x" and "--help=x" are refused like submit's flags.
      if (equals != std::string::npos)
        return status_error(program_name, "argument " + std::string(lookup.option->name) +
                                              ": ignored explicit argument '" +
                                              word.substr(equals + 1) + "'");
      if (lookup.option->kind == Kind::Help) return HelpRequest{status_help(program_name)};
      // --json is the only option in the list besides help.
      args.json = true;
      continue;
    }
    // "-x" is unknown, but "-5" is not option-like, so it can be the project name.
    if (looks_like_option(word)) {
      unknown_args.push_back(word);
      continue;
    }
    positional(word);
  }
  // The name is required even when --json or unknown words are given.
  if (!name)
    return status_error(program_name, "the following arguments are required: " +
                                          std::string(STATUS_NAME_METAVAR));
  args.project_name = std::move(*name);
  return ParsedCommandLine{std::nullopt, std::move(args), std::move(unknown_args)};
}

// --------------------------------------------------------------------------

// The subcommand named `word`, or a usage error for a word that names none.
CommandLineResult parse_command(const std::string& word, const std::vector<std::string>& words,
                                std::size_t index, const std::string& program_name,
                                std::vector<std::string> unknown_args) {
  // Words collected before the subcommand move into the subparser, which adds its own.
  if (word == "submit") return parse_submit(words, index, program_name, std::move(unknown_args));
  if (word == "status") return parse_status(words, index, program_name, std::move(unknown_args));
  // The error carries the top-level usage, because the top-level parser is the one that rejected
  // the word.
  return UsageError{top_level_usage(program_name),
                    program_name + ": error: argument {submit,status}: invalid choice: '" + word +
                        "' (choose from 'submit', 'status')\n"};
}

}  // namespace

std::string top_level_help(const std::string& program_name) {
  // Written by hand, with "  -h, --help" followed by two spaces, because no table drives the
  // top-level entries.
  return top_level_usage(program_name) + "\nexample usage: " + program_name +
         " submit <project name> <path to sh script>\n\npositional arguments:\n"
         "  {submit,status}\n    submit    Submit a project\n"
         "    status    Show the status of a submitted project\n\noptions:\n  -h, --help  " +
         std::string(HELP_HELP) + "\n";
}

CommandLineResult parse_command_line(const std::vector<std::string>& words,
                                     const std::string& program_name) {
  // The only top-level option is --help, so any prefix from "--h" to "--help" asks for help.
  const std::vector<const OptionDef*> top_options = {&HELP_OPTION};
  std::vector<std::string> unknown_args;
  std::size_t index = 0;
  while (index < words.size()) {
    const std::string& word = words[index++];
    // Without a word after "--", the loop breaks and the result has no subcommand.
    if (word == "--") {
      // Everything after "--" is a positional word: the first one is the
      // subcommand.
      if (index < words.size()) {
        const std::string& command = words[index++];
        return parse_command(command, words, index, program_name, unknown_args);
      }
      break;
    }
    if (word == "-h") return HelpRequest{top_level_help(program_name)};
    if (word.size() >= 3 && word.compare(0, 2, "--") == 0) {
      std::size_t equals = word.find('=');
      Lookup lookup = find_long_option(word.substr(0, equals), top_options);
      if (lookup.option) {
        // "--help=x" gives an error instead of help.
        if (equals != std::string::npos)
          return UsageError{top_level_usage(program_name),
                            program_name + ": error: argument -h/--help: ignored explicit "
                                           "argument '" +
                                word.substr(equals + 1) + "'\n"};
        return HelpRequest{top_level_help(program_name)};
      }
      unknown_args.push_back(word);
      continue;
    }
    // A word such as "-5" is not option-like, so it reaches parse_command and fails as an invalid
    // choice.
    if (looks_like_option(word)) {
      unknown_args.push_back(word);
      continue;
    }
    // `index` already points past the subcommand word, so the subparser starts at the word after
    // it.
    return parse_command(word, words, index, program_name, unknown_args);
  }
  // Reached with empty input or with only options, so there is no subcommand and only the unknown
  // words are kept.
  return ParsedCommandLine{std::nullopt, std::nullopt, std::move(unknown_args)};
}

}  // namespace quillbarrow::cli
