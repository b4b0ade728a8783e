#include "quillbarrow/cli/command/command_line.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/command/option_table.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

constexpr std::size_t USAGE_WIDTH = 78;
// The help text of an entry starts in the column after its invocation, but
// never right of this one (argparse's rule).
constexpr std::size_t MAX_HELP_COLUMN = 24;

// "-h" for the help option, else "--name METAVAR" or "--flag".
std::string usage_item(const OptionDef& option) {
  std::string item = "[";
  if (!option.short_name.empty()) return item.append(option.short_name).append("]");
  item += option.name;
  if (!option.metavar.empty()) item.append(" ").append(option.metavar);
  return item + "]";
}

std::string command_braces() {
  std::vector<std::string_view> names;
  for (const auto& command : commands()) names.push_back(command.name);
  return choice_braces(names);
}

// "'a', 'b'" for a list of choices.
std::string quoted_choices(std::span<const std::string_view> choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += concat({"'", choices[i], "'"});
  }
  return out;
}

std::string positional_word(const PositionalDef& positional) {
  return positional.choices.empty() ? std::string(positional.name)
                                    : choice_braces(positional.choices);
}

// Fills usage items into lines of at most USAGE_WIDTH columns, continuation
// lines indented under the first item.
std::string wrap_usage(const std::string& prefix, const std::vector<std::string>& items) {
  std::string out = prefix;
  std::size_t line_length = prefix.size();
  std::string indent(prefix.size(), ' ');
  bool line_has_item = false;
  for (const auto& item : items) {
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

std::string command_usage(const CommandDef& command, const std::string& program_name) {
  std::vector<std::string> items;
  for (const auto& option : command.options) items.push_back(usage_item(option));
  if (command.positional) {
    const std::string word = positional_word(*command.positional);
    items.push_back(command.positional->required ? word : "[" + word + "]");
  }
  return wrap_usage(concat({"usage: ", program_name, " ", command.name, " "}), items);
}

std::string top_level_usage(const std::string& program_name) {
  std::vector<std::string> items;
  for (const auto& option : tool_options()) items.push_back(usage_item(option));
  items.push_back(command_braces());
  items.push_back("...");
  return wrap_usage("usage: " + program_name + " ", items);
}

// One entry of a help's lists: its invocation, indented, and its help text.
struct HelpRow {
  std::size_t indent;
  std::string invocation;
  std::string_view help;
};

std::string option_invocation(const OptionDef& option) {
  std::string invocation;
  if (!option.short_name.empty()) invocation = std::string(option.short_name) + ", ";
  invocation += option.name;
  if (!option.metavar.empty()) invocation.append(" ").append(option.metavar);
  return invocation;
}

std::size_t help_column(const std::vector<HelpRow>& rows) {
  std::size_t widest = 0;
  for (const auto& row : rows) widest = std::max(widest, row.indent + row.invocation.size());
  return std::min(widest + 2, MAX_HELP_COLUMN);
}

// The invocation with the help at `column`, or on the next lines when the
// invocation is too wide; each line of a multi-line help is indented.
std::string help_entry(const HelpRow& row, std::size_t column) {
  std::string out = std::string(row.indent, ' ') + row.invocation;
  if (row.help.empty()) return out + "\n";
  const std::string indent(column, ' ');
  if (out.size() + 2 <= column) {
    out.append(column - out.size(), ' ');
  } else {
    out += "\n" + indent;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = row.help.find('\n', start);
    out += row.help.substr(start,
                           end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    out += indent;
    start = end + 1;
  }
  return out;
}

// The sections of a help: "positional arguments:" with `positional_rows`
// (left out when there are none), then "options:".
std::string help_sections(const std::vector<HelpRow>& positional_rows,
                          std::span<const OptionDef> options) {
  std::vector<HelpRow> option_rows;
  for (const auto& option : options) option_rows.push_back({2, option_invocation(option), option.help});
  std::vector<HelpRow> all = positional_rows;
  all.insert(all.end(), option_rows.begin(), option_rows.end());
  const std::size_t column = help_column(all);
  std::string out;
  if (!positional_rows.empty()) {
    out += "\npositional arguments:\n";
    for (const auto& row : positional_rows) out += help_entry(row, column);
  }
  out += "\noptions:\n";
  for (const auto& row : option_rows) out += help_entry(row, column);
  return out;
}

std::string command_help(const CommandDef& command, const std::string& program_name) {
  std::vector<HelpRow> positional_rows;
  if (command.positional)
    positional_rows.push_back(
        {2, positional_word(*command.positional), command.positional->help});
  return command_usage(command, program_name) + help_sections(positional_rows, command.options);
}

// argparse's test for a word that is a negative number rather than an
// option: "-3", "-3.5", "-.5".
bool looks_like_negative_number(std::string_view word) {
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
  return word.size() > 1 && word[0] == '-' && !looks_like_negative_number(word);
}

bool is_long_option_word(std::string_view word) {
  return word.size() >= 3 && word.starts_with("--");
}

struct Lookup {
  const OptionDef* option = nullptr;
  std::vector<const OptionDef*> candidates;  // more than one: ambiguous
};

// Finds a long option by its exact name or else by a prefix. A prefix that
// matches exactly one option marked `keeps_prefixes` means that option even
// when options added later share the prefix (`--u` stays --upload-all-files
// beside --unreal-args), so scripts written against the first options keep
// their meaning; any other prefix must match exactly one option of all.
Lookup find_long_option(std::string_view name, std::span<const OptionDef> options) {
  Lookup lookup;
  for (const auto& option : options) {
    if (option.name == name) {
      lookup.option = &option;
      return lookup;
    }
  }
  std::vector<const OptionDef*> kept;
  for (const auto& option : options) {
    if (!option.name.starts_with(name)) continue;
    lookup.candidates.push_back(&option);
    if (option.keeps_prefixes) kept.push_back(&option);
  }
  if (kept.size() == 1) {
    lookup.option = kept.front();
  } else if (lookup.candidates.size() == 1) {
    lookup.option = lookup.candidates.front();
  }
  return lookup;
}

std::string ambiguous_message(std::string_view word, const Lookup& lookup) {
  std::string message = concat({"ambiguous option: ", word, " could match "});
  for (std::size_t i = 0; i < lookup.candidates.size(); ++i) {
    if (i > 0) message += ", ";
    message += lookup.candidates[i]->name;
  }
  return message;
}

// Edit distance with a swap of two neighbouring characters counted as one
// edit (optimal string alignment), so "--prodcut" is one edit from
// "--product".
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Longer words are not compared: no option name comes near, and the table
// of distances grows with the product of the lengths.
constexpr std::size_t MAX_SUGGESTED_WORD = 64;

// The option an unknown word was probably meant to be: the long option
// nearest to the word's name (the text before any "="), when it is at most
// two edits away and the edits are at most a third of the option's name
// without its dashes (so short names need a close match); the first in the
// table's order on a tie. Empty when none is that close or the word does
// not begin with "--".
std::string_view suggestion_for(std::string_view word, std::span<const OptionDef> options) {
  if (!is_long_option_word(word)) return {};
  const std::string_view name = word.substr(0, word.find('='));
  if (name.size() > MAX_SUGGESTED_WORD) return {};
  std::string_view best;
  std::size_t best_distance = 0;
  for (const auto& option : options) {
    const std::size_t distance = edit_distance(name, option.name);
    const std::size_t letters = option.name.size() - 2;
    if (distance > 2 || distance * 3 > letters) continue;
    if (best.empty() || distance < best_distance) {
      best = option.name;
      best_distance = distance;
    }
  }
  return best;
}

// Collects the words that are not recognised. One that is close to an
// option of its parser is that option mistyped: a script that ran on
// without it would do what its author did not ask (submit while it meant to
// stop on a missing asset), so it is a mistake of the command line. Any
// other word is ignored, with a warning.
struct Unknown {
  std::vector<std::string> words;
  std::vector<std::string> warnings;
  std::vector<std::string> mistakes;

  void add(const std::string& word, std::span<const OptionDef> options) {
    const std::string_view suggestion = suggestion_for(word, options);
    if (!suggestion.empty()) {
      mistakes.push_back(messages::mistyped_option(word, suggestion));
      return;
    }
    words.push_back(word);
    warnings.push_back(messages::unknown_argument(word));
  }

  // Every mistake on one line, or empty when there is none.
  std::string mistakes_line() const {
    std::string line;
    for (const auto& mistake : mistakes) line += (line.empty() ? "" : "; ") + mistake;
    return line;
  }
};

UsageError command_error(const CommandDef& command, const std::string& program_name,
                         const std::string& message) {
  return {command_usage(command, program_name),
          concat({program_name, " ", command.name, ": error: ", message, "\n"})};
}

// Stores one option's value in `args`; an error message when the value
// does not read as the option's kind.
std::optional<std::string> store_value(const OptionDef& option, const std::string& value,
                                       SubmitArgs& args) {
  const std::string argument = concat({"argument ", option.name, ": "});
  switch (option.kind) {
    case OptionKind::Text:
    case OptionKind::Path:
      args.*option.text = value;
      break;
    case OptionKind::Integer:
      args.*option.integer = parse_int_text(value);
      if (!(args.*option.integer)) return argument + "invalid int value: '" + value + "'";
      break;
    case OptionKind::Number:
      args.*option.number = parse_float_text(value);
      if (!(args.*option.number)) return argument + "invalid float value: '" + value + "'";
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Reads the words after a subcommand's name.
CommandLineResult parse_command(const CommandDef& command, const std::vector<std::string>& words,
                                std::size_t index, const std::string& program_name,
                                Unknown unknown) {
  // The table's options store into a SubmitArgs whatever the subcommand;
  // `status` and `config` take their --json from there.
  SubmitArgs args;
  std::optional<std::string> positional;
  // A word that is not an option: the positional word, or else unknown
  // (with no suggestion, as it was not read as an option).
  auto take_positional = [&](const std::string& word) -> std::optional<UsageError> {
    if (!command.positional || positional) {
      unknown.add(word, {});
      return std::nullopt;
    }
    const auto& choices = command.positional->choices;
    if (!choices.empty() && std::find(choices.begin(), choices.end(), word) == choices.end())
      return command_error(command, program_name,
                           concat({"argument ", command.positional->name, ": invalid choice: '",
                                   word, "' (choose from ", quoted_choices(choices), ")"}));
    positional = word;
    return std::nullopt;
  };

  while (index < words.size()) {
    const std::string& word = words[index++];
    if (word == "--") {
      while (index < words.size())
        if (auto error = take_positional(words[index++])) return *error;
      break;
    }
    if (word == "-h") return HelpRequest{command_help(command, program_name)};
    if (!is_long_option_word(word)) {
      if (looks_like_option(word)) {
        unknown.add(word, command.options);
      } else if (auto error = take_positional(word)) {
        return *error;
      }
      continue;
    }
    std::size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::optional<std::string> explicit_value;
    if (equals != std::string::npos) explicit_value = word.substr(equals + 1);

    Lookup lookup = find_long_option(name, command.options);
    if (!lookup.option && lookup.candidates.size() > 1)
      return command_error(command, program_name, ambiguous_message(name, lookup));
    if (!lookup.option) {
      unknown.add(word, command.options);
      continue;
    }
    const OptionDef& option = *lookup.option;
    const std::string argument = concat({"argument ", option.name, ": "});

    if (!takes_value(option)) {
      if (explicit_value)
        return command_error(command, program_name,
                             argument + "ignored explicit argument '" + *explicit_value + "'");
      if (option.kind == OptionKind::Help) return HelpRequest{command_help(command, program_name)};
      if (option.kind == OptionKind::Flag) args.*option.flag = true;
      if (option.kind == OptionKind::Switch) args.*option.toggle = option.toggle_value;
      continue;
    }

    std::string value;
    if (explicit_value) {
      value = *explicit_value;
    } else if (index < words.size() && !looks_like_option(words[index])) {
      value = words[index++];
    } else {
      return command_error(command, program_name, argument + "expected one argument");
    }
    if (auto error = store_value(option, value, args))
      return command_error(command, program_name, *error);
  }

  if (command.positional && command.positional->required && !positional)
    return command_error(command, program_name,
                         concat({"the following arguments are required: ",
                                 command.positional->name}));
  if (!unknown.mistakes.empty())
    return command_error(command, program_name, unknown.mistakes_line());
  ParsedCommandLine parsed;
  if (command.name == "submit") parsed.submit = args;
  if (command.name == "completion") parsed.completion = CompletionArgs{*positional};
  if (command.name == "status") parsed.status = StatusArgs{*positional, args.json};
  if (command.name == "config") parsed.config = ConfigArgs{args.json};
  if (command.name == "replay")
    parsed.replay = ReplayArgs{*positional,  args.project_name,   args.json,    args.dry_run,
                               args.verify, args.allow_changed, args.hash_all};
  if (command.name == "history") parsed.history = HistoryArgs{positional, args.json};
  if (command.name == "diff") parsed.diff = DiffArgs{*positional, args.verify};
  parsed.unknown_args = std::move(unknown.words);
  parsed.warnings = std::move(unknown.warnings);
  return parsed;
}

// `error` of `command`, with the output options that the command's words
// from `index` on (up to a "--") ask for.
UsageError with_asked_output(UsageError error, const CommandDef& command,
                             const std::vector<std::string>& words, std::size_t index) {
  error.command = command.name;
  for (; index < words.size() && words[index] != "--"; ++index) {
    if (!is_long_option_word(words[index])) continue;
    const Lookup lookup =
        find_long_option(std::string_view(words[index]).substr(0, words[index].find('=')),
                         command.options);
    if (!lookup.option) continue;
    error.json = error.json || lookup.option->flag == &SubmitArgs::json;
    error.dry_run = error.dry_run || lookup.option->flag == &SubmitArgs::dry_run;
  }
  return error;
}

// Reads a subcommand's name and the words after it.
CommandLineResult dispatch(const std::string& word, const std::vector<std::string>& words,
                           std::size_t index, const std::string& program_name, Unknown unknown) {
  if (const CommandDef* command = find_command(word)) {
    CommandLineResult result =
        parse_command(*command, words, index, program_name, std::move(unknown));
    if (const auto* error = std::get_if<UsageError>(&result))
      return with_asked_output(*error, *command, words, index);
    return result;
  }
  std::vector<std::string_view> names;
  for (const auto& command : commands()) names.push_back(command.name);
  return UsageError{top_level_usage(program_name),
                    concat({program_name, ": error: argument ", command_braces(),
                            ": invalid choice: '", word, "' (choose from ", quoted_choices(names),
                            ")\n"})};
}

}  // namespace

std::string top_level_help(const std::string& program_name) {
  std::vector<HelpRow> positional_rows = {{2, command_braces(), {}}};
  for (const auto& command : commands())
    positional_rows.push_back({4, std::string(command.name), command.help});
  const std::string_view example_prefix = "example usage: ";
  return concat({top_level_usage(program_name), "\n", example_prefix, program_name, " ",
                 EXAMPLE_USAGE, "\n", std::string(example_prefix.size(), ' '), program_name, " ",
                 EXAMPLE_COMMAND, "\n", help_sections(positional_rows, tool_options())});
}

CommandLineResult parse_command_line(const std::vector<std::string>& words,
                                     const std::string& program_name) {
  Unknown unknown;
  std::size_t index = 0;
  while (index < words.size()) {
    const std::string& word = words[index++];
    if (word == "--") {
      // Everything after "--" is a positional word: the first one is the
      // subcommand.
      if (index < words.size())
        return dispatch(words[index], words, index + 1, program_name, std::move(unknown));
      break;
    }
    if (word == "-h") return HelpRequest{top_level_help(program_name)};
    if (is_long_option_word(word)) {
      std::size_t equals = word.find('=');
      Lookup lookup = find_long_option(word.substr(0, equals), tool_options());
      if (lookup.option) {
        if (equals != std::string::npos) {
          std::string invocation(lookup.option->name);
          if (!lookup.option->short_name.empty())
            invocation = std::string(lookup.option->short_name) + "/" + invocation;
          return UsageError{top_level_usage(program_name),
                            concat({program_name, ": error: argument ", invocation,
                                    ": ignored explicit argument '", word.substr(equals + 1),
                                    "'\n"})};
        }
        if (lookup.option->kind == OptionKind::Version) return VersionRequest{};
        return HelpRequest{top_level_help(program_name)};
      }
      unknown.add(word, tool_options());
      continue;
    }
    if (looks_like_option(word)) {
      unknown.add(word, tool_options());
      continue;
    }
    return dispatch(word, words, index, program_name, std::move(unknown));
  }
  if (!unknown.mistakes.empty())
    return UsageError{top_level_usage(program_name),
                      concat({program_name, ": error: ", unknown.mistakes_line(), "\n"})};
  ParsedCommandLine parsed;
  parsed.unknown_args = std::move(unknown.words);
  parsed.warnings = std::move(unknown.warnings);
  return parsed;
}

}  // namespace quillbarrow::cli
