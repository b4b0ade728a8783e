#include "quillbarrow/cli/status_command.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbarrow/agent/url.hpp"
#include "quillbarrow/cli/agent_notice.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/agent/tavrin_client.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

// `message` on one line: each run of line breaks (the transport wraps its
// messages) becomes one space, and other control characters are escaped.
std::string one_line(std::string_view message) {
  std::string joined;
  bool after_break = false;
  for (char c : message) {
    const bool line_break = c == '\n' || c == '\r';
    if (line_break && !after_break) joined += ' ';
    if (!line_break) joined += c;
    after_break = line_break;
  }
  return escape_control(joined);
}

// A text without quotes and with its control characters escaped; any other
// value as compact JSON text.
std::string value_text(const Json& value) {
  return value.is_string() ? escape_control(value.get_ref<const std::string&>())
                           : to_json_text(value);
}

// The line for the failure being handled; call only inside a catch block.
// A 404 for the status path itself, rather than for the login check before
// it, means the agent knows no project of that name.
std::string failure_line(const TavrinClient& client, const std::string& name) {
  try {
    throw;
  } catch (const AuthenticationError& error) {
    return messages::authentication_error(error.what());
  } catch (const APIError& error) {
    return messages::communication_error(error.what());
  } catch (const InvalidRequestError& error) {
    if (std::string_view(error.what())
            .starts_with("404: " + shown_url(client.url() + "/project-status/")))
      return messages::unknown_project(escape_control(name));
    return messages::status_failure(failure_report(std::current_exception()));
  } catch (...) {
    return messages::status_failure(failure_report(std::current_exception()));
  }
}

}  // namespace

std::string readable_status(const Json& reply) {
  const Json& status = reply.is_object() && reply.contains("data") ? reply["data"] : reply;
  if (status.empty() || !status.is_structured()) return value_text(status) + "\n";
  std::string out;
  if (status.is_object()) {
    for (const auto& [key, value] : status.items())
      out += escape_control(key) + ": " + value_text(value) + "\n";
  } else {
    for (const Json& item : status) out += value_text(item) + "\n";
  }
  return out;
}

int run_status(const StatusArgs& args, StatusEnvironment& environment) {
  TavrinClient client(environment.agent_url, waiting_notice(environment.progress));
  std::optional<Json> reply;
  try {
    // The client reads replies with the depth bound, so any reply is safe
    // to print.
    reply = client.project_status(args.project_name);
  } catch (...) {
    environment.err << one_line(failure_line(client, args.project_name)) << std::endl;
    if (std::optional<std::string> said = agent_text_of(std::current_exception()))
      environment.err << messages::agent_said(*said) << std::endl;
    return 1;
  }
  if (!reply) {
    environment.err << messages::no_project_status(escape_control(args.project_name))
                    << std::endl;
    return 1;
  }
  environment.out << (args.json ? to_json_text(*reply) + "\n" : readable_status(*reply))
                  << std::flush;
  return 0;
}

}  // namespace quillbarrow::cli
