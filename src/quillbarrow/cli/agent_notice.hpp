#pragma once
// What the commands tell the user while they wait on the agent.

#include "quillbarrow/agent/http_client.hpp"

#include <functional>
#include <ostream>

namespace quillbarrow::cli {

// The watcher of slow requests that writes messages::waiting_for_agent as a
// line on `terminal`, standard error when it is a terminal; none (an empty
// function) when `terminal` is null, so scripts and logs get no such line.
std::function<void(const SlowRequest&)> waiting_notice(std::ostream* terminal);

} // namespace quillbarrow::cli
