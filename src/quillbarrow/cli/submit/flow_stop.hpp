#pragma once
// How a step of the submit command ends the command: it throws FlowStop
// with the closing message, which the command prints as its last line; and
// the one mapping from a failure to that message.

#include <exception>
#include <string>
#include <string_view>

namespace quillbarrow::cli {

class FlowStop : public std::exception {
 public:
  // How the command ended: a failure, a refusal of the agent, a question the
  // user cancelled or declined, or a command-line mistake (exit status 2).
  enum class Kind { FAILED, REFUSED, CANCELLED, USAGE };

  explicit FlowStop(std::string message, Kind kind = Kind::FAILED)
      : message_(std::move(message)), kind_(kind) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  Kind kind() const noexcept { return kind_; }

 private:
  std::string message_;
  Kind kind_;
};

// How the failures of one part of the flow are worded, beyond the classes
// every part words alike (an authentication or communication error, a file
// that cannot be read or written: its "Error: " line).
struct FailureWording {
  // Words every other failure from its report ("Kind: message ...").
  std::string (*generic)(std::string_view report);
  // A refused request (InvalidRequestError) gets the refusal lines, not
  // the generic text.
  bool refusal_lines = false;
};

// The FlowStop that `failure` ends the command with.
FlowStop stop_for(std::exception_ptr failure, FailureWording wording);

// Runs `call`; a failure (other than a FlowStop, which passes) ends the
// command with the message stop_for gives it.
template <typename Call>
decltype(auto) stop_on_failure(FailureWording wording, Call&& call) {
  try {
    return call();
  } catch (const FlowStop&) {
    throw;
  } catch (...) {
    throw stop_for(std::current_exception(), wording);
  }
}

}  // namespace quillbarrow::cli
