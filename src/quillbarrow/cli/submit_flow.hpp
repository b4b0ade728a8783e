#pragma once
// The `submit` command: checks the options and the job file, asks the agent
// for the account, catalogue, versions and machine types, handles the scene,
// gathers the answers from options or questions, then builds and sends the
// project.

#include <ostream>
#include <string>
#include <vector>

#include "quillbarrow/cli/command_line.hpp"
#include "quillbarrow/cli/questions.hpp"
#include "quillbarrow/json_text.hpp"

namespace quillbarrow::cli {

// What the flow talks to: where its messages go, where the lines that
// explain a stop go, who answers its questions, where a scan's progress bar
// goes (null for none), the settings, and the agent's base URL.
struct SubmitEnvironment {
  std::ostream& out;
  std::ostream& err;
  Prompter& prompter;
  std::ostream* progress;
  const Json& settings;
  std::string agent_url;
};

// Runs the submit command; returns 0 after an accepted submission and 1
// after every other end. Prints one closing message for every stop.
int run_submit(const SubmitArgs& args, const std::vector<std::string>& unknown_args,
               SubmitEnvironment& environment);

}  // namespace quillbarrow::cli
