/*
 * Builds the Scenario the agent serves: default_scenario fills in a fixed account, catalogue,
 * three machines, credits and an info object carrying VERSION, and scenario_from_json starts from
 * that and replaces each member the document names after checking its JSON type. load_scenario
 * reads the whole file, parses it and hands the result to scenario_from_json. Every malformed or
 * unknown member, override endpoint, override field or fault name ends in refuse, while an
 * unreadable or unparsable file gives std::runtime_error. The same tables also feed the help text
 * through fault_names and scenario_members.
 */
#include "scenario.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quillbarrow/version.hpp"

namespace quillbarrow::agent_sim {

namespace {

// One catalogue entry; `modules` defaults to an empty array, so every entry has
// "compatible_modules" even when none are listed.
Json product(const char* app_type, const char* version, const char* name, const char* vertical,
             Json modules = Json::array()) {
  Json entry = Json::object();
  entry["app_type"] = app_type;
  entry["version"] = version;
  entry["name"] = name;
  entry["business_vertical"] = vertical;
  entry["compatible_modules"] = std::move(modules);
  return entry;
}

// One machine entry; POST /machines filters on its "gpu" flag.
Json machine(const char* id, const char* name, bool is_default, bool gpu) {
  Json entry = Json::object();
  entry["id"] = id;
  entry["name"] = name;
  entry["is_default"] = is_default;
  entry["gpu"] = gpu;
  return entry;
}

// Every scenario error passes through here, so all share the "scenario: " prefix and the
// std::invalid_argument type that callers catch.
[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("scenario: " + what);
}

// FAULT_NAMES and FAULTS are parallel: the name at index i maps to the fault at index i, so both
// must change together. Fault::NONE has no name, so a record cannot ask for it.
constexpr std::array<std::string_view, 6> FAULT_NAMES = {
    "close", "reset", "not_json", "truncated_json", "cut_body", "huge_body"};
constexpr std::array<Fault, 6> FAULTS = {Fault::CLOSE,          Fault::RESET,
                                         Fault::NOT_JSON,       Fault::TRUNCATED_JSON,
                                         Fault::CUT_BODY,       Fault::HUGE_BODY};

// Only the help and the unknown-member message read this table; the branches of scenario_from_json
// do the real checking, so a new member needs both.
constexpr std::array<ScenarioMember, 7> MEMBERS = {{
    {"user_info", "object: the \"data\" of GET /user-info"},
    {"products", "array: the catalogue of GET /products"},
    {"machines", "array of {id, name, is_default, gpu}: POST /machines"},
    {"credits", "number: what GET /credits-info reports"},
    {"info", "any JSON: the reply of GET /info"},
    {"statuses", "object, project name to any JSON: GET /project-status/NAME"},
    {"overrides", "object, endpoint to {status, body, fault}: changes its reply"},
}};

// `names` as "\"a\", \"b\", \"c\"".
template <typename Names, typename NameOf>
std::string quoted_list(const Names& names, NameOf name_of) {
  std::string out;
  for (const auto& entry : names) {
    if (!out.empty()) out += ", ";
    out += "\"" + std::string(name_of(entry)) + "\"";
  }
  return out;
}

// Fields may come in any order and each is checked as it is met. For example, {"fault": "close"}
// is accepted with `status` left unset, while {"body": "x"} alone is refused.
ReplyOverride override_from_json(const std::string& key, const Json& record) {
  if (!record.is_object()) refuse("override \"" + key + "\" is not an object");
  ReplyOverride result;
  for (const auto& [field, value] : record.items()) {
    if (field == "status") {
      // A JSON float such as 200.0 is not an integer here, so it is refused like an out-of-range
      // status.
      if (!value.is_number_integer() || value.get<int>() < 100 || value.get<int>() > 599) {
        refuse("override \"" + key + "\": \"status\" must be a whole number from 100 to 599");
      }
      result.status = value.get<int>();
    } else if (field == "body") {
      result.body = value;
    } else if (field == "fault") {
      // A non-string fault is treated as an unknown name, so it gets the same message listing the
      // valid names.
      const auto fault = value.is_string() ? fault_from_name(value.get<std::string>())
                                           : std::optional<Fault>();
      if (!fault) {
        refuse("override \"" + key + "\": \"fault\" must be one of " +
               quoted_list(FAULT_NAMES, [](std::string_view name) { return name; }));
      }
      result.fault = *fault;
    } else {
      refuse("override \"" + key + "\": unknown field \"" + field + "\"");
    }
  }
  // Checked on the record after the loop, so the order of fields does not matter.
  if (!record.contains("status") && !record.contains("fault")) {
    refuse("override \"" + key + "\" has neither \"status\" nor \"fault\"");
  }
  return result;
}

}  // namespace

// Exact, case-sensitive match over six names; any other text, including "none", gives nullopt.
std::optional<Fault> fault_from_name(std::string_view name) {
  for (std::size_t i = 0; i < FAULT_NAMES.size(); ++i)
    if (FAULT_NAMES[i] == name) return FAULTS[i];
  return std::nullopt;
}

std::span<const std::string_view> fault_names() { return FAULT_NAMES; }

std::span<const ScenarioMember> scenario_members() { return MEMBERS; }

const std::vector<std::string>& endpoint_keys() {
  // Built on the first call and returned by reference. "GET /project-status" stands for every
  // project name.
  static const std::vector<std::string> KEYS = {
      "GET /auth",           "POST /auth",        "GET /user-info", "GET /products",
      "POST /machines",      "GET /credits-info", "POST /upload",   "POST /project-submit",
      "GET /project-status", "GET /info"};
  return KEYS;
}

Scenario default_scenario() {
  Scenario scenario;
  scenario.user_info = Json::object();
  scenario.user_info["business_verticals"] = Json::array({"media", "pharma"});
  scenario.user_info["credits_available"] = 100.0;
  scenario.user_info["max_throughput"] = 10;
  scenario.user_info["job_throughput_limit"] = 2;

  scenario.products = Json::array({
      product("vray", "5.1", "V-Ray", "media", {"phoenix:5.0"}),
      product("vray", "6.0", "V-Ray", "media", {"phoenix:5.0", "phoenix:5.2"}),
      product("vray", "6.2", "V-Ray", "media", {"phoenix:5.2"}),
      product("unreal", "5.3", "Unreal", "media"),
      product("unreal", "5.4", "Unreal", "media"),
      product("amber", "22", "Amber", "pharma"),
      product("amber", "24", "Amber", "pharma"),
      product("gromacs", "2023.3", "GROMACS", "pharma"),
      product("gromacs", "2024.1", "GROMACS", "pharma"),
      product("namd", "2.14", "NAMD", "pharma"),
      product("namd", "3.0", "NAMD", "pharma"),
  });

  scenario.machines = Json::array({
      machine("cpu-16", "16 cores", true, false),
      machine("cpu-32", "32 cores", false, false),
      machine("gpu-a10", "1 GPU, 24 GB", false, true),
  });
  scenario.credits = 100.0;
  scenario.info = Json::object();
  scenario.info["service"] = "quillbarrow-agent-sim";
  scenario.info["version"] = VERSION;
  return scenario;
}

Scenario scenario_from_json(const Json& document) {
  if (!document.is_object()) refuse("the document is not a JSON object");
  // Starting from the defaults means a document of {} yields the built-in scenario unchanged.
  Scenario scenario = default_scenario();
  for (const auto& [member, value] : document.items()) {
    if (member == "user_info") {
      if (!value.is_object()) refuse("\"user_info\" is not an object");
      scenario.user_info = value;
    } else if (member == "products") {
      if (!value.is_array()) refuse("\"products\" is not an array");
      scenario.products = value;
    } else if (member == "machines") {
      if (!value.is_array()) refuse("\"machines\" is not an array");
      // Only the entries' type is checked; their fields are served as given.
      for (const Json& entry : value) {
        if (!entry.is_object()) refuse("an entry of \"machines\" is not an object");
      }
      scenario.machines = value;
    } else if (member == "credits") {
      if (!value.is_number()) refuse("\"credits\" is not a number");
      // An integer such as 50 is converted to 50.0.
      scenario.credits = value.get<double>();
    } else if (member == "info") {
      scenario.info = value;
    } else if (member == "statuses") {
      if (!value.is_object()) refuse("\"statuses\" is not an object");
      scenario.statuses = value;
    } else if (member == "overrides") {
      if (!value.is_object()) refuse("\"overrides\" is not an object");
      // The default scenario has no overrides, so the map ends up with exactly the keys this
      // document lists.
      for (const auto& [key, record] : value.items()) {
        bool known = false;
        for (const std::string& endpoint : endpoint_keys()) known = known || endpoint == key;
        if (!known) refuse("unknown endpoint \"" + key + "\" in \"overrides\"");
        scenario.overrides[key] = override_from_json(key, record);
      }
    } else {
      // The message lists every known member, for example "user_info", "products" and so on, in
      // the order of MEMBERS.
      refuse("unknown member \"" + member + "\" (known: " +
             quoted_list(MEMBERS, [](const ScenarioMember& known) { return known.name; }) + ")");
    }
  }
  return scenario;
}

Scenario load_scenario(const std::filesystem::path& file) {
  // Opened in binary mode and read whole through rdbuf, so the parser sees the file's bytes
  // unchanged.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read scenario file " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  Json document;
  try {
    document = parse_json(text.str());
  } catch (const Json::exception& error) {
    throw std::runtime_error("scenario file " + file.string() + " is not JSON: " + error.what());
  }
  return scenario_from_json(document);
}

}  // namespace quillbarrow::agent_sim
