#pragma once
// The entry of the front end: command line, banner, setup step, submit flow;
// --version, `completion`, `status`, `config`, `history` and `diff`, which
// print without the banner.

#include <functional>
#include <string>
#include <vector>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// The box printed at every start: a line end, four lines of 47 characters,
// a line end.
std::string app_banner();

// The submit command, given its options, the unrecognised words and the
// settings; returns the exit status.
using SubmitCallback =
    std::function<int(const SubmitArgs&, const std::vector<std::string>&, const Json&)>;

// Loads the settings from the per-user settings file and calls `callback`
// with them; a settings file that is not a JSON object prints one "Error: "
// line to standard output and gives exit status 1.
int run_setup(const SubmitArgs& args, const std::vector<std::string>& unknown_args,
              const SubmitCallback& callback);

// Runs one command and returns the process's exit status.
int main(int argc, char** argv);

}  // namespace quillbarrow::cli
