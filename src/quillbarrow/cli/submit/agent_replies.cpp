#include "quillbarrow/cli/submit/agent_replies.hpp"

#include <cmath>
#include <limits>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

const Json& field(const Json& info, const char* name) {
  if (!info.contains(name))
    throw UnusableUserInfo(std::string("the field \"") + name + "\" is missing");
  return info.at(name);
}

[[noreturn]] void unusable_field(const char* name, const char* kind) {
  throw UnusableUserInfo(std::string("the field \"") + name + "\" is not " + kind);
}

double read_number(const Json& info, const char* name) {
  const Json& value = field(info, name);
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  if (value.is_string()) number = parse_float_text(value.get_ref<const std::string&>());
  if (!number || std::isnan(*number)) unusable_field(name, "a number");
  return *number;
}

long long read_whole_number(const Json& info, const char* name) {
  const Json& value = field(info, name);
  std::optional<long long> number;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      unusable_field(name, "a whole number");
    number = value.get<long long>();
  }
  if (value.is_number_float()) {
    double real = value.get<double>();
    if (std::isfinite(real) && std::fabs(real) < 9e18) number = static_cast<long long>(real);
  }
  if (value.is_string()) number = parse_int_text(value.get_ref<const std::string&>());
  if (!number) unusable_field(name, "a whole number");
  return *number;
}

}  // namespace

UserInfo read_user_info(const std::optional<Json>& info) {
  if (!info || !info->is_object()) throw UnusableUserInfo("no user info was returned");
  UserInfo result;
  const Json& verticals = field(*info, "business_verticals");
  if (!verticals.is_array()) unusable_field("business_verticals", "a list of texts");
  for (const auto& vertical : verticals) {
    if (!vertical.is_string()) unusable_field("business_verticals", "a list of texts");
    result.business_verticals.push_back(vertical.get<std::string>());
  }
  result.credits_available = read_number(*info, "credits_available");
  result.max_throughput = read_whole_number(*info, "max_throughput");
  result.job_throughput_limit = read_whole_number(*info, "job_throughput_limit");
  return result;
}

std::string refusal_message(const InvalidRequestError& error) {
  std::string text = messages::submission_refused(error.what());
  const Json& document = error.errors();
  if (document.is_object() && document.contains("errors") && document["errors"].is_array()) {
    text += "\n";
    for (const auto& entry : document["errors"]) {
      text += "\n";
      if (entry.is_object() && entry.contains("message") && entry["message"].is_string()) {
        text += escape_control(entry["message"].get<std::string>());
      } else {
        text += to_json_text(entry);
      }
    }
  }
  return text;
}

}  // namespace quillbarrow::cli
