#pragma once
// The `submit` command: checks the options and the job file, asks the agent
// for the account, catalogue, versions and machine types, handles the scene,
// gathers the answers from options or questions, then builds and sends the
// project.

#include <ostream>
#include <string>
#include <vector>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/cli/terminal/questions.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// What the flow talks to: standard output and standard error, who answers
// its questions, where a scan's progress bar goes (null for none), the
// settings, and the agent's base URL.
struct SubmitEnvironment {
  std::ostream& out;
  std::ostream& err;
  Prompter& prompter;
  std::ostream* progress;
  const Json& settings;
  std::string agent_url;
};

// Whether the command's standard output is for programs (--json or
// --dry-run): every other line, questions and banner included, then goes to
// standard error.
bool prints_machine_readable(const SubmitArgs& args);

// Runs the submit command; returns 0 after an accepted submission or a
// complete dry run, 2 for a mistake on the command line and 1 after every
// other end. Prints one closing message for every stop; with --json, one
// JSON object on standard output at the end.
int run_submit(const SubmitArgs& args, const std::vector<std::string>& unknown_args,
               SubmitEnvironment& environment);

// Ends the submit command before its flow starts (a malformed command line,
// settings that cannot be read) with `message` and `exit_status`, as
// run_submit ends it; returns `exit_status`.
int stop_before_submit(const SubmitArgs& args, const std::string& message, std::ostream& out,
                       std::ostream& err, int exit_status = 1);

}  // namespace quillbarrow::cli
