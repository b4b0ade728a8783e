#pragma once
// The `replay` command: sends again the request a receipt, a plan of
// `submit --dry-run --json` or a bare request holds, after checking that the
// files it recorded are as they were and running the submission's effects
// in the job folder. It asks nothing.

#include <filesystem>
#include <ostream>
#include <string>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// What the command talks to: standard output and standard error, where a
// scan's progress bar goes (null for none), the settings, the agent's base
// URL and the receipts folder (empty: none is known).
struct ReplayEnvironment {
  std::ostream& out;
  std::ostream& err;
  std::ostream* progress;
  const Json& settings;
  std::string agent_url;
  std::filesystem::path receipts_folder;
};

// Runs the replay; returns 0 after an accepted replay or a complete dry
// run, and 1 after every other end (a file that cannot be read or holds
// none of the three, recorded files that changed without --allow-changed,
// an unfit --project-name, a failure of the agent or of a write), printing
// one closing message as `submit` does; with --json, one JSON object on
// standard output at the end.
int run_replay(const ReplayArgs& args, ReplayEnvironment& environment);

}  // namespace quillbarrow::cli
