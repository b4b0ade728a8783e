/*
 * Builds bash and zsh completion scripts as text from the option table, so both scripts follow
 * `tool_options()` and `commands()` without separate upkeep. The bash script scans the typed words
 * for the first subcommand name, then that command's case arm either completes the value after the
 * previous option (its choices, file names, or nothing) or sets the words to offer. The zsh script
 * is one `_arguments` call for the tool's options that switches, by state, between a described
 * list of subcommands and a per-command `_arguments` call. Helpers quote text for single-quoted
 * shell strings and escape zsh descriptions.
 */
#include "quillbarrow/cli/command/completion.hpp"

#include <span>
#include <string_view>
#include <vector>

#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/cli/command/option_table.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

// Every word the table holds (option names, choices, subcommand names) is
// plain ASCII without quotes or spaces, so a list of them can stand inside
// single quotes; help texts are quoted with `single_quoted`.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
    // quote and reopens it: "it's" becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string joined(const std::vector<std::string_view>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

// The short name comes before the long one, so the help option yields "-h --help".
std::vector<std::string_view> option_words(std::span<const OptionDef> options) {
  std::vector<std::string_view> words;
  for (const auto& option : options) {
    if (!option.short_name.empty()) words.push_back(option.short_name);
    words.push_back(option.name);
  }
  return words;
}

// The names of the options of `options` that take a value, chosen by `pick`.
template <typename Pick>
std::vector<std::string_view> names_where(std::span<const OptionDef> options, Pick pick) {
  // Options without a value are skipped whatever `pick` says, as only they have a following word
  // to complete.
  std::vector<std::string_view> names;
  for (const auto& option : options)
    if (takes_value(option) && pick(option)) names.push_back(option.name);
  return names;
}

// The case arms of one subcommand: what follows an option that takes a
// value (its choices, file names, or nothing), else the subcommand's words.
std::string bash_command_arm(const CommandDef& command) {
  std::string arms;
  for (const auto& option : command.options) {
    // Each option with choices needs its own arm since its choices differ; path options and
    // free-value options share an action, so each group gets one arm with an "a|b" pattern.
    if (!takes_value(option) || option.choices.empty()) continue;
    arms += concat({"        ", option.name, ")\n"});
    arms += concat({"          mapfile -t COMPREPLY < <(compgen -W '",
                    joined({option.choices.begin(), option.choices.end()}, " "),
                    "' -- \"$cur\")\n"});
    arms += "          return ;;\n";
  }
  auto paths = names_where(command.options,
                           [](const OptionDef& option) { return option.kind == OptionKind::Path; });
  if (!paths.empty()) {
    arms += concat({"        ", joined(paths, "|"), ")\n"});
    arms += "          compopt -o filenames 2>/dev/null || true\n";
    arms += "          mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
    arms += "          return ;;\n";
  }
  auto free_values = names_where(command.options, [](const OptionDef& option) {
    return option.kind != OptionKind::Path && option.choices.empty();
  });
  // An arm that returns with COMPREPLY still empty, so no option names are offered where a free
  // value is expected.
  if (!free_values.empty()) {
    arms += concat({"        ", joined(free_values, "|"), ")\n"});
    arms += "          return ;;\n";
  }
  std::string out = concat({"    ", command.name, ")\n"});
  // No `case $prev` block is written when no option of the command takes a value.
  if (!arms.empty()) out += concat({"      case $prev in\n", arms, "      esac\n"});
  std::vector<std::string_view> words = option_words(command.options);
  if (command.positional)
    words.insert(words.end(), command.positional->choices.begin(),
                 command.positional->choices.end());
  // A path positional completes file names unless the current word starts with "-", in which case
  // it falls through so the command's options are still offered.
  if (command.positional && command.positional->is_path)
    out +=
        "      if [[ $cur != -* ]]; then\n"
        "        compopt -o filenames 2>/dev/null || true\n"
        "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
        "        return\n"
        "      fi\n";
  // The arm only sets `words`; the filtering by the typed prefix happens once after the `esac`.
  out += concat({"      words='", joined(words, " "), "' ;;\n"});
  return out;
}

// A help text on one line, for a zsh description: line ends become spaces,
// and the brackets and backslashes that would end or escape the description
// are escaped with a backslash.
std::string zsh_description(std::string_view help) {
  std::string out;
  for (char c : help) {
    if (c == '\n') {
      out += ' ';
    } else {
      // For example "size [MB]" becomes "size \[MB\]", so the bracket does not close the
      // description early.
      if (c == '[' || c == ']' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// One `_arguments` entry of an option.
std::string zsh_option_entry(const OptionDef& option) {
  const std::string description = concat({"[", zsh_description(option.help), "]"});
  // "(- *)" tells zsh that once help is given no other option or argument applies; the brace pair,
  // outside the quotes, lets the shell expand the entry for both spellings.
  if (option.kind == OptionKind::Help)
    return concat({"'(- *)'{", option.short_name, ",", option.name, "}",
                   single_quoted(description)});
  // Options without a value have no "=" or argument part, just the name and description.
  if (!takes_value(option)) return single_quoted(concat({option.name, description}));
  // A single-space action shows the metavar as a message without offering any words, the case for
  // free values.
  std::string action = " ";
  if (option.kind == OptionKind::Path) {
    action = "_files";
  } else if (!option.choices.empty()) {
    action = concat({"(", joined({option.choices.begin(), option.choices.end()}, " "), ")"});
  }
  // The "=" after the name lets zsh take the value either in the same word after "=" or as the
  // next word, matching how the parser reads `--opt=value` and `--opt value`.
  return single_quoted(
      concat({option.name, "=", description, ":", option.metavar, ":", action}));
}

std::string zsh_command_arm(const CommandDef& command) {
  std::string out = concat({"        ", command.name, ")\n          _arguments"});
  for (const auto& option : command.options)
    out += concat({" \\\n            ", zsh_option_entry(option)});
  if (command.positional) {
    const PositionalDef& positional = *command.positional;
    const auto& choices = positional.choices;
    std::string action = " ";
    if (positional.is_path) {
      action = "_files";
    } else if (!choices.empty()) {
      action = concat({"(", joined({choices.begin(), choices.end()}, " "), ")"});
    }
    out += concat({" \\\n            ",
                   single_quoted(concat({positional.required ? "1:" : "::", positional.name,
                                         ":", action}))});
  }
  return out + " ;;\n";
}

}  // namespace

std::string bash_completion_script() {
  std::vector<std::string_view> command_names;
  for (const auto& command : commands()) command_names.push_back(command.name);
  std::vector<std::string_view> top_words = option_words(tool_options());
  top_words.insert(top_words.end(), command_names.begin(), command_names.end());

  std::string out = concat({"# bash completion for ", APP_NAME, " (made by `", APP_NAME,
                            " completion bash`)\n"});
  // Bash breaks words at "=", so a bare "=" as the current word is cleared and, when "=" is the
  // previous word, `prev` steps back to the option name; the loop stops at the first command name
  // before the cursor, and the '' arm offers the tool's options and the command names.
  out += concat({
      "\n"
      "_quillbarrow_cli() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev='' command='' words='' i\n"
      "  COMPREPLY=()\n"
      "  (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  # \"=\" breaks words, so \"--opt=val\" arrives as \"--opt\" \"=\" \"val\".\n"
      "  if [[ $cur == = ]]; then\n"
      "    cur=''\n"
      "  elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
      "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
      "  fi\n"
      "  for (( i = 1; i < COMP_CWORD; i++ )); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      ",
      joined(command_names, "|"),
      ")\n"
      "        command=${COMP_WORDS[i]}\n"
      "        break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $command in\n"
      "    '')\n"
      "      words='",
      joined(top_words, " "),
      "' ;;\n"});
  for (const auto& command : commands()) out += bash_command_arm(command);
  // Arms that returned early skip this common tail, which filters `words` by the current prefix.
  out +=
      "  esac\n"
      "  mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
      "}\n"
      "\n"
      "complete -F _quillbarrow_cli ";
  out += concat({APP_NAME, "\n"});
  return out;
}

std::string zsh_completion_script() {
  std::string out = concat({"#compdef ", APP_NAME, "\n# zsh completion for ", APP_NAME,
                            " (made by `", APP_NAME, " completion zsh`)\n"});
  out += "\n"
                    "_quillbarrow_cli() {\n"
                    "  local curcontext=$curcontext state state_descr line\n"
                    "  typeset -A opt_args\n"
                    "  _arguments -C";
  for (const auto& option : tool_options())
    out += concat({" \\\n    ", zsh_option_entry(option)});
  // "*::" narrows `words` to the arguments after the tool's options, so in the argument state
  // `$words[1]` is the subcommand name.
  out +=
      " \\\n"
      "    '1:command:->command' \\\n"
      "    '*::argument:->argument'\n"
      "  case $state in\n"
      "    command)\n"
      "      local -a subcommands=(";
  bool first = true;
  for (const auto& command : commands()) {
    if (!first) out += ' ';
    first = false;
    out += single_quoted(concat({command.name, ":", zsh_description(command.help)}));
  }
  // The context gets the command name so per-subcommand zsh styles can match it.
  out += concat({
      ")\n"
      "      _describe -t commands command subcommands ;;\n"
      "    argument)\n"
      "      curcontext=${curcontext%:*:*}:",
      APP_NAME,
      "-$words[1]:\n"
      "      case $words[1] in\n"});
  for (const auto& command : commands()) out += zsh_command_arm(command);
  // When the file is loaded as an autoloaded completion function it runs the function at once;
  // when sourced it registers the function with `compdef`.
  out +=
      "      esac ;;\n"
      "  esac\n"
      "}\n"
      "\n"
      "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
      "  _quillbarrow_cli \"$@\"\n"
      "else\n"
      "  compdef _quillbarrow_cli ";
  out += concat({APP_NAME, "\n", "fi\n"});
  return out;
}

}  // namespace quillbarrow::cli
