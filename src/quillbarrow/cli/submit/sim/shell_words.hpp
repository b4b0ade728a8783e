#pragma once
// A line of a job file split into commands and words as a shell would
// split it with plain quoting, without expanding or running anything.

#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::cli {

// One command of a line: its words, quotes removed.
using ShellCommand = std::vector<std::string>;

// The commands of `line`, split at unquoted ";", "&", "&&", "|" and "||";
// an unquoted "#" that begins a word ends the line. '…' keeps its text as
// it is, "…" takes a backslash before $, `, " or \ as that character, and a
// backslash outside quotes keeps the character after it. A redirection
// ("<", ">", ">>", "2>", "&>", "2>&1") is left out with the word it names.
// Variables and substitutions ("$NAME", "$(…)") stay as they are written.
std::vector<ShellCommand> shell_commands(std::string_view line);

} // namespace quillbarrow::cli
