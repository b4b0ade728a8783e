#pragma once
// How a step of the submit command ends the command: it throws FlowStop
// with the closing message, which the command prints as its last line; and
// the one mapping from a failure, or a cancelled question, to that stop.

#include "quillbarrow/cli/terminal/questions.hpp"

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quillbarrow::cli {

class FlowStop : public std::exception {
public:
  // How the command ended: a failure, a refusal of the agent, a question the
  // user cancelled or declined, or a command-line mistake (exit status 2).
  enum class Kind { FAILED, REFUSED, CANCELLED, USAGE };

  explicit FlowStop(std::string message, Kind kind = Kind::FAILED,
                    std::optional<std::string> agent_text = std::nullopt)
      : message_(std::move(message)), kind_(kind), agent_text_(std::move(agent_text)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  Kind kind() const noexcept { return kind_; }
  // The agent's own words about the failure, shown on standard error after
  // the message (messages::agent_said); absent when it gave none.
  const std::optional<std::string>& agent_text() const noexcept { return agent_text_; }

private:
  std::string message_;
  Kind kind_;
  std::optional<std::string> agent_text_;
};

// How the failures of one part of the flow are worded, beyond the classes
// every part words alike (an authentication or communication error, user
// info that cannot be used, an unexpected status, a file that cannot be read
// or written: their lines).
struct FailureWording {
  // Words every other failure from its report ("Kind: message ...").
  std::string (*generic)(std::string_view report);
  // A refused request (InvalidRequestError) gets the refusal lines, not
  // the generic text.
  bool refusal_lines = false;
};

// The FlowStop that `failure` ends the command with; it carries the agent's
// own words when the failure does.
FlowStop stop_for(std::exception_ptr failure, FailureWording wording);

// The FlowStop of a question the user cancelled: "Stopping submission.";
// when the input had ended (a script ran out of answers), a line on `err`
// first names the options that answer `question`.
FlowStop stop_for_cancelled(const Question& question, const Prompter& prompter, std::ostream& err);

// Runs `call`; a failure (other than a FlowStop or a cancelled question,
// which pass) ends the command with the message stop_for gives it.
template <typename Call> decltype(auto) stop_on_failure(FailureWording wording, Call&& call) {
  try {
    return call();
  } catch (const FlowStop&) {
    throw;
  } catch (const QuestionCancelled&) {
    throw;
  } catch (...) {
    throw stop_for(std::current_exception(), wording);
  }
}

} // namespace quillbarrow::cli
