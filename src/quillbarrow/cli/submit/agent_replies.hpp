#pragma once
// What the submit command reads out of the agent's replies beyond what the
// client returns: the user-info fields with their conversions, and the lines
// of a refused submission.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// The four user-info fields the submit command relies on.
struct UserInfo {
  std::vector<std::string> business_verticals;
  double credits_available = 0.0;
  long long max_throughput = 0;
  long long job_throughput_limit = 0;
};

// The user info cannot be used; the message says why.
class UnusableUserInfo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the fields out of the user info the agent returned (absent when it
// returned none): the verticals as a list of texts, the credits as a number
// (or numeric text), the two limits as whole numbers (a float is truncated,
// numeric text read). Throws UnusableUserInfo for absent info, a missing
// field or one that does not convert.
UserInfo read_user_info(const std::optional<Json>& info);

// The message of a refused submission: "Submission Failed.", an empty line,
// "Invalid Request Error:" and the error's text; then, when its errors
// document holds an "errors" array, an empty line and one line per entry
// (its "message" text, or the entry's compact JSON text when it has none).
std::string refusal_message(const InvalidRequestError& error);

}  // namespace quillbarrow::cli
