/*
 * Reads the agent's replies into the tool's own types: the user info, the machine types listed by
 * POST /machines, and the agent's own wording of an error. User-info readers throw
 * UnusableUserInfo naming the field that is missing or of the wrong kind, while the machine
 * readers throw MalformedReplyError naming the entry by its number counted from 1. Numbers may
 * arrive as JSON numbers or as text. agent_error_text turns a body that is not JSON, or was cut
 * short, into nullopt.
 */
#include "quillbarrow/agent/replies.hpp"

#include "quillbarrow/text/text.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quillbarrow {

namespace {

const Json& user_info_field(const Json& info, const char* name) {
  if (!info.contains(name))
    throw UnusableUserInfo(std::string("the field \"") + name + "\" is missing");
  return info.at(name);
}

[[noreturn]] void unusable_field(const char* name, const char* kind) {
  throw UnusableUserInfo(std::string("the field \"") + name + "\" is not " + kind);
}

// Takes a JSON number or a numeric text; only NaN is refused here, so an infinite value passes.
double read_number(const Json& info, const char* name) {
  const Json& value = user_info_field(info, name);
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  if (value.is_string()) number = parse_float_text(value.get_ref<const std::string&>());
  if (!number || std::isnan(*number)) unusable_field(name, "a number");
  return *number;
}

long long read_whole_number(const Json& info, const char* name) {
  const Json& value = user_info_field(info, name);
  std::optional<long long> number;
  if (value.is_number_integer()) {
    // An unsigned value above the long long range, such as 9223372036854775808, is refused rather
    // than wrapped.
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      unusable_field(name, "a whole number");
    number = value.get<long long>();
  }
  if (value.is_number_float()) {
    double real = value.get<double>();
    // A float is truncated toward zero, so 3.9 gives 3 and -2.5 gives -2; the 9e18 bound stays
    // below the long long maximum, so the cast cannot overflow.
    if (std::isfinite(real) && std::fabs(real) < 9e18) number = static_cast<long long>(real);
  }
  if (value.is_string()) number = parse_int_text(value.get_ref<const std::string&>());
  if (!number) unusable_field(name, "a whole number");
  return *number;
}

[[noreturn]] void unusable_machines(const std::string& why) {
  throw MalformedReplyError("Tavrin service's reply to POST /machines cannot be read: " + why);
}

// The member `name` of machine entry `number` when it is text.
std::string machine_entry_text(const Json& entry, std::size_t number, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end() || !found->is_string())
    unusable_machines("machine entry " + std::to_string(number) + " has no text \"" + name + "\"");
  return found->get<std::string>();
}

bool machine_entry_flag(const Json& entry, std::size_t number, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end() || !found->is_boolean())
    unusable_machines("machine entry " + std::to_string(number) + " has no true or false \"" +
                      name + "\"");
  return found->get<bool>();
}

// `value` when it is a text that is not empty.
std::optional<std::string> non_empty_text(const Json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

} // namespace

UserInfo read_user_info(const std::optional<Json>& info) {
  // Both a missing reply and a reply that is not an object give the same error.
  if (!info || !info->is_object()) throw UnusableUserInfo("no user info was returned");
  UserInfo result;
  const Json& verticals = user_info_field(*info, "business_verticals");
  if (!verticals.is_array()) unusable_field("business_verticals", "a list of texts");
  for (const auto& vertical : verticals) {
    // One element that is not text makes the whole list unusable.
    if (!vertical.is_string()) unusable_field("business_verticals", "a list of texts");
    result.business_verticals.push_back(vertical.get<std::string>());
  }
  result.credits_available = read_number(*info, "credits_available");
  result.max_throughput = read_whole_number(*info, "max_throughput");
  result.job_throughput_limit = read_whole_number(*info, "job_throughput_limit");
  return result;
}

std::vector<MachineType> read_machine_types(const Json& data) {
  if (!data.is_array()) unusable_machines("its \"data\" is not a list of machine entries");
  std::vector<MachineType> types;
  types.reserve(data.size());
  std::size_t number = 0;
  for (const Json& entry : data) {
    // Counted from 1, so the first entry is reported as "machine entry 1".
    ++number;
    if (!entry.is_object())
      unusable_machines("machine entry " + std::to_string(number) + " is not an object");
    // A braced list is evaluated left to right, so the error names the first bad member in the
    // order id, name, is_default, gpu.
    types.push_back({machine_entry_text(entry, number, "id"),
                     machine_entry_text(entry, number, "name"),
                     machine_entry_flag(entry, number, "is_default"),
                     machine_entry_flag(entry, number, "gpu")});
  }
  return types;
}

std::optional<std::string> agent_error_text(const HttpReply& reply) {
  Json body;
  try {
    body = reply.json();
  } catch (const Json::exception&) {
    return std::nullopt; // a body that is not JSON carries no words of the agent's own
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  if (!body.is_object()) return std::nullopt;
  // An "error" text wins; then error.message, then a top-level "message". For
  // {"error":"","message":"y"} the result is "y".
  if (const auto error = body.find("error"); error != body.end()) {
    if (auto text = non_empty_text(*error)) return text;
    if (error->is_object() && error->contains("message"))
      if (auto text = non_empty_text((*error)["message"])) return text;
  }
  // A "message" that is empty or not text gives nullopt.
  if (const auto message = body.find("message"); message != body.end())
    return non_empty_text(*message);
  return std::nullopt;
}

} // namespace quillbarrow
