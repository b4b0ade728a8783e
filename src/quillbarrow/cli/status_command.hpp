#pragma once
// The `status` command: asks the agent for one project's status and prints
// it, readable or as the agent's JSON reply.

#include <ostream>
#include <string>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// Where the command prints: the status on `out`, a failure's one line on
// `err`; the agent's base URL; and where a request that keeps the command
// waiting is told of (standard error when it is a terminal, else null).
struct StatusEnvironment {
  std::ostream& out;
  std::ostream& err;
  std::string agent_url;
  std::ostream* progress = nullptr;
};

// Runs the status command; returns 0 after printing the status the agent
// gave, 1 after printing the one line of an unknown project or of a failure
// of the agent. Throws nothing the agent or its reply can cause.
int run_status(const StatusArgs& args, StatusEnvironment& environment);

// The readable form of a status reply: its "data" member when it has one,
// else the whole reply; an object's members one per line as "key: value",
// an array's items one per line, anything else on one line. Texts are shown
// with their control characters escaped; other values, nested ones
// included, as compact JSON text. Ends with a line end.
std::string readable_status(const Json& reply);

}  // namespace quillbarrow::cli
