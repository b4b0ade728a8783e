#pragma once
// The submit options whose values are free text, checked before the agent
// is asked anything: a request to the agent is JSON text, which is UTF-8.

#include <optional>
#include <string_view>

#include "quillbarrow/cli/command/command_line.hpp"

namespace quillbarrow::cli {

// The first text option of `args` (in the option table's order) whose
// value is not UTF-8 text, by its name ("--submission-name"); nothing when
// all are. --project-name and --job-file have checks of their own.
std::optional<std::string_view> option_not_utf8(const SubmitArgs& args);

}  // namespace quillbarrow::cli
