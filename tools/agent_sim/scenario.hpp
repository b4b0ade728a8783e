#pragma once
// What the stand-in agent serves: account, catalogue, machines, credits and
// per-endpoint reply overrides. The file format is described in main.cpp.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillbarrow/json_text.hpp"

namespace quillbarrow::agent_sim {

// The endpoints served, as "METHOD /path" keys; "GET /project-status" stands
// for every "GET /project-status/NAME".
const std::vector<std::string>& endpoint_keys();

// A reply that replaces an endpoint's normal one.
struct ReplyOverride {
  int status = 200;
  // Text is sent as text/plain, any other JSON value as application/json;
  // absent means an empty body.
  std::optional<Json> body;
};

struct Scenario {
  Json user_info;                                  // the "data" of GET /user-info
  Json products;                                   // the catalogue of GET /products
  Json machines;                                   // the entries of POST /machines
  double credits = 0.0;                            // "credits_available" of GET /credits-info
  Json info;                                       // the reply of GET /info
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
