#pragma once
// The one table of the command line: the tool's own options, its
// subcommands, and each subcommand's options and positional word. The
// parser, the help texts, the shell completion scripts and the man page are
// all made from it, so an entry added here appears in all four.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillbarrow/cli/command/command_line.hpp"

namespace quillbarrow::cli {

enum class OptionKind {
  Help,     // prints the help of its parser
  Version,  // prints the tool's name and version
  Flag,     // sets `flag` to true
  Switch,   // sets `toggle` to `toggle_value` (one of a --x / --no-x pair)
  Text,     // one value, stored in `text`
  Path,     // one value naming a file or folder, stored in `text`
  Integer,  // one decimal integer, stored in `integer`
  Number,   // one floating-point number, stored in `number`
};

struct OptionDef {
  std::string_view name = {};        // "--product"
  std::string_view short_name = {};  // "-h", or empty
  OptionKind kind = OptionKind::Flag;
  std::string_view metavar = {};  // the value's name in usage and help; empty without a value
  std::string_view help = {};     // lines separated by "\n"
  // One of the options `submit` had before any was added: an abbreviation
  // that meant it then keeps meaning it (see the parser).
  bool keeps_prefixes = false;
  std::span<const std::string_view> choices = {};  // the values completion offers
  std::optional<std::string> SubmitArgs::*text = nullptr;
  bool SubmitArgs::*flag = nullptr;
  std::optional<bool> SubmitArgs::*toggle = nullptr;
  bool toggle_value = false;
  std::optional<long long> SubmitArgs::*integer = nullptr;
  std::optional<double> SubmitArgs::*number = nullptr;
};

// True for the kinds that take one value.
bool takes_value(const OptionDef& option);

// A subcommand's positional word (`completion`'s shell, `status`'s project
// name, the file of `replay` and `diff`).
struct PositionalDef {
  std::string_view name = {};  // the name its error messages use
  std::string_view help = {};
  std::span<const std::string_view> choices = {};  // the only accepted words; empty: any
  bool required = true;
  bool is_path = false;  // completion offers file names
};

struct CommandDef {
  std::string_view name = {};
  std::string_view help = {};
  std::span<const OptionDef> options = {};  // -h/--help first, then in the order the help lists them
  const PositionalDef* positional = nullptr;
};

// The options of the tool itself (before any subcommand).
std::span<const OptionDef> tool_options();

// The subcommands, in the order the help lists them.
std::span<const CommandDef> commands();

// The subcommand of that exact name, or null.
const CommandDef* find_command(std::string_view name);

// "{a,b}": a list of choices as usage lines and the manual page write it.
std::string choice_braces(std::span<const std::string_view> choices);

// The texts of the tool's help that are not options.
inline constexpr std::string_view EXAMPLE_USAGE = "submit <project name> <path to sh script>";
inline constexpr std::string_view EXAMPLE_COMMAND =
    "submit --project-name NAME --job-file /path/to/scene.vrscene";

}  // namespace quillbarrow::cli
