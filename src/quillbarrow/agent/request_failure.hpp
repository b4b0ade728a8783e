#pragma once
// The transport's own failure: what went wrong on the way to the agent or
// back, before HttpClient turns it into the APIError the user sees.
// Shared by the URL reader, the socket and the reply reader; nothing
// outside the transport sees it except as an APIError's cause.

#include <stdexcept>
#include <string>

namespace quillbarrow {

class RequestFailure : public std::runtime_error {
public:
  // `type_name` names the kind of failure ("ConnectionError", "Timeout",
  // ...) and leads the text; `unreachable` is true when the agent could not
  // be reached or stopped answering, which asks the user to start it.
  RequestFailure(const std::string& type_name, const std::string& text, bool unreachable)
      : std::runtime_error(type_name + ": " + text), unreachable_(unreachable) {}
  bool unreachable() const noexcept { return unreachable_; }

private:
  bool unreachable_;
};

} // namespace quillbarrow
