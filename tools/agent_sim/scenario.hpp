#pragma once
// What the stand-in agent serves: account, catalogue, machines, credits and
// per-endpoint reply overrides. The file format is described in main.cpp.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/agent/http_client.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::agent_sim {

// The endpoints served, as "METHOD /path" keys; "GET /project-status" stands
// for every "GET /project-status/NAME".
const std::vector<std::string>& endpoint_keys();

// How a faulted endpoint misbehaves after reading the request.
enum class Fault {
  NONE,            // replies as the record and the endpoint say
  CLOSE,           // closes the connection without a byte of reply
  RESET,           // resets the connection (TCP RST) without a reply
  NOT_JSON,        // a complete reply whose body is an HTML page
  TRUNCATED_JSON,  // a complete reply whose body is the first half of the JSON
  CUT_BODY,        // announces the whole body, sends its first half, closes
  HUGE_BODY,       // the body followed by white space up to HUGE_BODY_SIZE bytes
};

// The size of a HUGE_BODY reply's body: 1 MiB beyond the most the tool
// keeps of a reply, so that it meets its limit without the cost of more.
inline constexpr std::size_t HUGE_BODY_SIZE = MAX_REPLY_BODY_BYTES + (std::size_t{1} << 20);

// The fault named `name` in a scenario ("close", "reset", "not_json",
// "truncated_json", "cut_body", "huge_body"), or nullopt.
std::optional<Fault> fault_from_name(std::string_view name);

// The names fault_from_name knows, in that order.
std::span<const std::string_view> fault_names();

// One member a scenario file may hold: its name and, for the help, what it
// sets.
struct ScenarioMember {
  std::string_view name;
  std::string_view help;
};

// The members scenario_from_json takes, in the order the help lists them.
std::span<const ScenarioMember> scenario_members();

// A reply that replaces an endpoint's normal one, or part of it.
struct ReplyOverride {
  // Replaces the normal status; required unless `fault` is set.
  std::optional<int> status;
  // Text is sent as text/plain, any other JSON value as application/json.
  // Absent: an empty body when `status` is given, otherwise the normal one.
  std::optional<Json> body;
  Fault fault = Fault::NONE;
};

struct Scenario {
  Json user_info;                                  // the "data" of GET /user-info
  Json products;                                   // the catalogue of GET /products
  Json machines;                                   // the entries of POST /machines
  double credits = 0.0;                            // "credits_available" of GET /credits-info
  Json info;                                       // the reply of GET /info
  Json statuses = Json::object();                  // GET /project-status replies, by name
  std::map<std::string, ReplyOverride> overrides;  // by endpoint key
};

// The built-in scenario: a logged-in account with media and pharma
// verticals, five products and three machine types.
Scenario default_scenario();

// The default scenario with the members that `document` sets replaced.
// Throws std::invalid_argument naming the member that is malformed or unknown.
Scenario scenario_from_json(const Json& document);

// scenario_from_json of the file's JSON; throws std::runtime_error naming the
// file when it cannot be read or parsed, std::invalid_argument as above.
Scenario load_scenario(const std::filesystem::path& file);

}  // namespace quillbarrow::agent_sim
