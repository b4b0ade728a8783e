/*
 * Turns a terminal stream into a callback that, for each slow agent request, writes one waiting
 * line with the method, path and timeout.
 */
#include "quillbarrow/cli/agent_notice.hpp"

#include "quillbarrow/cli/messages.hpp"

#include <sstream>
#include <string>

namespace quillbarrow::cli {

std::function<void(const SlowRequest&)> waiting_notice(std::ostream* terminal) {
  if (terminal == nullptr) return {};
  return [terminal](const SlowRequest& request) {
    std::ostringstream seconds;
    seconds << request.timeout_seconds;
    // Any method other than POST is shown as GET.
    const std::string what =
        concat({request.method == HttpMethod::POST ? "POST " : "GET ", request.path});
    *terminal << messages::waiting_for_agent(what, seconds.str()) << std::endl;
  };
}

} // namespace quillbarrow::cli
