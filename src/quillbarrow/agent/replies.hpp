#pragma once
// The parts of the agent's replies that the tool reads, as typed values:
// the user info, the machine types, and the agent's own words in a failing
// reply. Each reader checks what it takes and says in the tool's words what
// does not fit.

#include "quillbarrow/agent/http_client.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/json_text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillbarrow {

// The four user-info fields the submit command relies on.
struct UserInfo {
  std::vector<std::string> business_verticals;
  double credits_available = 0.0;
  long long max_throughput = 0;
  long long job_throughput_limit = 0;
};

// The user info cannot be used; the message says why.
class UnusableUserInfo : public MalformedReplyError {
public:
  using MalformedReplyError::MalformedReplyError;
  const char* class_name() const noexcept override { return "UnusableUserInfo"; }
};

// Reads the fields out of the user info the agent returned (absent when it
// returned none): the verticals as a list of texts, the credits as a number
// (or numeric text), the two limits as whole numbers (a float is truncated,
// numeric text read). Throws UnusableUserInfo for absent info, a missing
// field or one that does not convert.
UserInfo read_user_info(const std::optional<Json>& info);

// One machine type the agent offers.
struct MachineType {
  std::string id;
  std::string name;
  bool is_default = false;
  bool gpu = false;
};

// Reads the machine entries of a POST /machines reply's "data": an array of
// objects, each with the texts "id" and "name" and the booleans
// "is_default" and "gpu". Throws MalformedReplyError naming the first entry
// (counted from 1) and member that do not fit.
std::vector<MachineType> read_machine_types(const Json& data);

// The agent's own words in `reply`: the text of its body's "error" member
// (or of that member's "message" when it is an object), else of its
// "message" member; absent when the body is not such a JSON object or the
// text is empty.
std::optional<std::string> agent_error_text(const HttpReply& reply);

} // namespace quillbarrow
