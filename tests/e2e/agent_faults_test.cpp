// A V-Ray submission with every answer given by options, run against an
// agent that misbehaves at one endpoint at a time: broken connections,
// bodies that are not JSON, cut short, huge or of the wrong shape, and
// statuses outside the client's tables. A huge body is cut at the client's
// limit: its status still counts, reading it fails. Every run must end in one message
// of the kind the flow gives for that failure, with exit status 1 (0 only
// for an acceptance), and never in a crash, a hang or an acceptance after a
// failure. Text the agent sends reaches the terminal escaped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "quillbarrow/text/json_text.hpp"
#include "support/agent_sim.hpp"
#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

using test::AgentSim;
using test::TempDir;

// How a run ends.
enum class Outcome {
  ACCEPTED,       // the three acceptance lines, exit status 0
  COMMUNICATION,  // "Communication error with Tavrin service ..."
  USER_INFO,      // "Error occurred while getting user info. Possible: ..."
  SUBMIT,         // "Error occurred while submitting project. Possible: ..."
  ERROR,          // "Error: ..."
  WARNING,        // "Warning: No machine types ..."
  REFUSED,        // the "Submission Failed." block
};

const std::vector<std::string> PROGRESS = {
    "Fetching user info...",
    "Fetching product choices...",
    "Fetching available vray versions...",
    "Fetching available machine types...",
    "Parsing scene file...",
    "Parsing scene file completed.",
    "Sending project submission request to Tavrin service...",
};

const std::vector<std::string> ACCEPTANCE = {
    "Project submission accepted.",
    "Tavrin service will start uploading the project files and submission of project to "
    "Quillbarrow system in the background.",
    "You can view your project submission's upload progress using Tavrin",
};

// The first words of every closing message the flow has.
const std::vector<std::string> MESSAGE_STARTS = {
    "Error: ",
    "Warning",
    "Authentication error: ",
    "Communication error with Tavrin service (possibly Tavrin service not running): ",
    "Error occurred while ",
    "Submission Failed.",
    "Not enough credits",
    "Could not find any product versions",
    "Stopping submission.",
    "Project submission accepted.",
};

std::string start_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::ACCEPTED:
      return ACCEPTANCE.front();
    case Outcome::COMMUNICATION:
      return "Communication error with Tavrin service (possibly Tavrin service not running): ";
    case Outcome::USER_INFO:
      return "Error occurred while getting user info. Possible: ";
    case Outcome::SUBMIT:
      return "Error occurred while submitting project. Possible: ";
    case Outcome::ERROR:
      return "Error: ";
    case Outcome::WARNING:
      return "Warning: No machine types for product 'vray' found.";
    case Outcome::REFUSED:
      return "Submission Failed.";
  }
  return {};
}

bool starts_with_any(const std::string& line, const std::vector<std::string>& starts) {
  for (const std::string& start : starts) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

Json fault(const char* name) { return Json{{"fault", name}}; }
Json status(int code) { return Json{{"status", code}}; }
Json reply(int code, Json body) { return Json{{"status", code}, {"body", std::move(body)}}; }
Json parse(const char* text) { return Json::parse(text); }

struct FaultCase {
  std::string label;
  Json record;  // the endpoint's override record
  Outcome outcome;
  // Progress lines before the message when the failure shows at a later
  // step than the endpoint's own; 0 when it does not.
  std::size_t progress = 0;
};

struct Endpoint {
  std::string key;
  // How many progress lines come before a failure at this endpoint.
  std::size_t progress_before_failure;
  std::vector<FaultCase> cases;
};

// Faults that break the connection end every endpoint's call the same way.
std::vector<FaultCase> with_broken_connections(std::vector<FaultCase> cases) {
  cases.insert(cases.begin(), {{"close", fault("close"), Outcome::COMMUNICATION},
                               {"reset", fault("reset"), Outcome::COMMUNICATION},
                               {"cut body", fault("cut_body"), Outcome::COMMUNICATION}});
  return cases;
}

std::vector<Endpoint> endpoints() {
  return {
      // The login check reads no body and lets any status but 401 and 404
      // pass.
      {"GET /auth", 1,
       with_broken_connections({
           {"not JSON", fault("not_json"), Outcome::ACCEPTED},
           {"truncated JSON", fault("truncated_json"), Outcome::ACCEPTED},
           {"huge body", fault("huge_body"), Outcome::ACCEPTED},
           {"302", status(302), Outcome::ACCEPTED},
           {"418", status(418), Outcome::ACCEPTED},
           {"502", status(502), Outcome::ACCEPTED},
       })},
      {"GET /user-info", 1,
       with_broken_connections({
           {"not JSON", fault("not_json"), Outcome::USER_INFO},
           {"truncated JSON", fault("truncated_json"), Outcome::USER_INFO},
           {"huge body", fault("huge_body"), Outcome::USER_INFO},
           {"302", status(302), Outcome::ERROR},
           {"418", status(418), Outcome::ERROR},
           {"502", status(502), Outcome::ERROR},
           {"array for the reply", reply(200, Json::array()), Outcome::ERROR},
           {"array for data", reply(200, parse(R"({"data": []})")), Outcome::ERROR},
           {"data missing", reply(200, Json::object()), Outcome::ERROR},
           {"data null", reply(200, parse(R"({"data": null})")), Outcome::ERROR},
           {"text for a number",
            reply(200, parse(R"({"data": {"business_verticals": ["media"],
                "credits_available": "plenty", "max_throughput": 10,
                "job_throughput_limit": 2}})")),
            Outcome::ERROR},
           {"text for a list",
            reply(200, parse(R"({"data": {"business_verticals": "media",
                "credits_available": 5, "max_throughput": 10, "job_throughput_limit": 2}})")),
            Outcome::ERROR},
       })},
      // A catalogue that is absent is an empty one: the product is then
      // not valid.
      {"GET /products", 2,
       with_broken_connections({
           {"not JSON", fault("not_json"), Outcome::SUBMIT},
           {"truncated JSON", fault("truncated_json"), Outcome::SUBMIT},
           {"huge body", fault("huge_body"), Outcome::SUBMIT},
           {"302", status(302), Outcome::ERROR},
           {"418", status(418), Outcome::ERROR},
           {"502", status(502), Outcome::ERROR},
           {"object for the catalogue", reply(200, parse(R"({"data": []})")), Outcome::SUBMIT},
           {"null catalogue", reply(200, nullptr), Outcome::ERROR},
           {"text for a product", reply(200, parse(R"(["vray"])")), Outcome::SUBMIT},
           {"number for a version, read as its text",
            reply(200, parse(R"([{"app_type": "vray", "version": 6.0, "name": "V-Ray",
                "business_vertical": "media", "compatible_modules": []}])")),
            Outcome::ACCEPTED},
           {"list for a version, read as its JSON text",
            reply(200, parse(R"([{"app_type": "vray", "version": ["6.0"], "name": "V-Ray",
                "business_vertical": "media", "compatible_modules": []}])")),
            Outcome::ERROR, 3},
           {"members missing", reply(200, parse(R"([{"app_type": "vray"}])")), Outcome::SUBMIT},
       })},
      {"POST /machines", 4,
       with_broken_connections({
           {"not JSON", fault("not_json"), Outcome::SUBMIT},
           {"truncated JSON", fault("truncated_json"), Outcome::SUBMIT},
           {"huge body", fault("huge_body"), Outcome::SUBMIT},
           {"302", status(302), Outcome::SUBMIT},
           {"418", status(418), Outcome::SUBMIT},
           {"502", status(502), Outcome::SUBMIT},
           {"array for the reply", reply(200, Json::array()), Outcome::WARNING, 6},
           {"data missing", reply(200, Json::object()), Outcome::WARNING, 6},
           {"data null", reply(200, parse(R"({"data": null})")), Outcome::SUBMIT},
           {"text for data", reply(200, parse(R"({"data": "cpu-16"})")), Outcome::SUBMIT},
           {"number for an id",
            reply(200, parse(R"({"data": [{"id": 16, "name": "16 cores", "is_default": true,
                "gpu": false}]})")),
            Outcome::SUBMIT},
           {"text for a flag",
            reply(200, parse(R"({"data": [{"id": "cpu-16", "name": "16 cores",
                "is_default": "yes", "gpu": false}]})")),
            Outcome::SUBMIT},
       })},
      // Any status but 200 and 404 leaves no credits.
      {"GET /credits-info", 7,
       with_broken_connections({
           {"not JSON", fault("not_json"), Outcome::SUBMIT},
           {"truncated JSON", fault("truncated_json"), Outcome::SUBMIT},
           {"huge body", fault("huge_body"), Outcome::SUBMIT},
           {"302", status(302), Outcome::SUBMIT},
           {"418", status(418), Outcome::SUBMIT},
           {"502", status(502), Outcome::SUBMIT},
           {"array for the reply", reply(200, Json::array()), Outcome::SUBMIT},
           {"amount missing", reply(200, Json::object()), Outcome::SUBMIT},
           {"amount null", reply(200, parse(R"({"credits_available": null})")), Outcome::SUBMIT},
           {"text for the amount", reply(200, parse(R"({"credits_available": "100"})")),
            Outcome::SUBMIT},
       })},
      // Only a 2xx reply is an acceptance, and its body is not read.
      {"POST /project-submit", 7,
       with_broken_connections({
           {"not JSON", fault("not_json"), Outcome::ACCEPTED},
           {"truncated JSON", fault("truncated_json"), Outcome::ACCEPTED},
           {"huge body", fault("huge_body"), Outcome::ACCEPTED},
           {"200", status(200), Outcome::ACCEPTED},
           {"302", status(302), Outcome::COMMUNICATION},
           {"418", status(418), Outcome::COMMUNICATION},
           {"502", status(502), Outcome::COMMUNICATION},
           {"400 not JSON", Json{{"status", 400}, {"fault", "not_json"}}, Outcome::SUBMIT},
           {"400 truncated JSON",
            Json{{"status", 400},
                 {"body", parse(R"({"errors": [{"message": "first"}]})")},
                 {"fault", "truncated_json"}},
            Outcome::SUBMIT},
           {"400 array", reply(400, Json::array()), Outcome::REFUSED},
           {"400 text for errors", reply(400, parse(R"({"errors": "bad"})")), Outcome::REFUSED},
           {"400 odd entries", reply(400, parse(R"({"errors": [5, {"message": 7}, null]})")),
            Outcome::REFUSED},
       })},
  };
}

void PrintTo(const Endpoint& endpoint, std::ostream* out) { *out << endpoint.key; }

class AgentFaultsTest : public testing::TestWithParam<Endpoint> {};

// Runs the submission against `sim` with `record` at `endpoint` and checks
// how it ends.
void expect_one_message(AgentSim& sim, const Endpoint& endpoint, const FaultCase& fault_case) {
  SCOPED_TRACE(endpoint.key + ", " + fault_case.label);
  sim.set_overrides(Json::object({{endpoint.key, fault_case.record}}));
  const std::size_t kept_before = sim.submissions().size();
  TempDir home;
  TempDir job_folder;
  const fs::path scene = job_folder / "shot.vrscene";
  fs::copy_file(fs::path(QB_EXAMPLES_DIR) / "vray" / "shot.vrscene", scene);

  const auto run = test::run_submit_command(
      {"--project-name", "faults", "--job-file", scene.string(), "--product", "vray",
       "--product-version", "6.0", "--machine-type", "cpu-16", "--machines", "1",
       "--skip-credits-budget", "--confirm", "--submission-name", "s"},
      sim.url, home.path());

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(test::without_submission_notes(run.err), "");
  const bool accepted = fault_case.outcome == Outcome::ACCEPTED;
  EXPECT_EQ(run.exit_status, accepted ? 0 : 1) << run.out;

  const std::vector<std::string> lines = test::lines_after_banner(run.out);
  std::size_t progress = 0;
  while (progress < lines.size() && progress < PROGRESS.size() &&
         lines[progress] == PROGRESS[progress]) {
    ++progress;
  }
  std::size_t expected_progress = endpoint.progress_before_failure;
  if (accepted) expected_progress = PROGRESS.size();
  if (fault_case.progress != 0) expected_progress = fault_case.progress;
  EXPECT_EQ(progress, expected_progress) << run.out;
  ASSERT_LT(progress, lines.size()) << run.out;

  const std::vector<std::string> message(lines.begin() + static_cast<std::ptrdiff_t>(progress),
                                         lines.end());
  EXPECT_TRUE(message.front().starts_with(start_of(fault_case.outcome))) << run.out;
  if (accepted) {
    EXPECT_EQ(message, ACCEPTANCE) << run.out;
  } else {
    for (std::size_t i = 1; i < message.size(); ++i) {
      EXPECT_FALSE(starts_with_any(message[i], MESSAGE_STARTS)) << run.out;
      EXPECT_FALSE(starts_with_any(message[i], PROGRESS)) << run.out;
    }
  }
  if (fault_case.outcome == Outcome::REFUSED) {
    ASSERT_GE(message.size(), 4u);
    EXPECT_EQ(message[3], "Invalid request");
  }
  EXPECT_EQ(sim.submissions().size() - kept_before, accepted ? 1u : 0u);
}

// One agent serves all the cases of an endpoint, each with its own override,
// and must still stop cleanly after them.
TEST_P(AgentFaultsTest, EveryFaultEndsInOneMessage) {
  AgentSim sim;
  for (const FaultCase& fault_case : GetParam().cases) {
    expect_one_message(sim, GetParam(), fault_case);
  }
  EXPECT_EQ(sim.stop(), 0);
}

std::string endpoint_name(const testing::TestParamInfo<Endpoint>& info) {
  std::string name;
  for (char c : info.param.key) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, AgentFaultsTest, testing::ValuesIn(endpoints()),
                         endpoint_name);

// ------------------------------------------------------ outside text --
// Text that the agent sends and the tool shows (error bodies, refusal
// messages, machine ids in a list) reaches the terminal with its control
// characters escaped, so an agent cannot move the cursor, retitle or clear
// the terminal, or fake a line of the tool's own.

// Retitles the terminal, clears it, colours and begins a line of its own.
const std::string HOSTILE = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\r\nError: fake\xc2\x9b";
const std::string SHOWN = "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\\r\\nError: fake\\xc2\\x9b";

TEST(OutsideText, ReachesTheTerminalEscaped) {
  struct Case {
    const char* label;
    Json scenario;
    const char* machine_type;  // the option's value, or null to ask
    std::string shown_line;    // a whole line of standard output
  };
  Json machines = Json::array({Json{{"id", "cpu-16" + HOSTILE}, {"name", "16 cores"},
                                    {"is_default", true}, {"gpu", false}}});
  const Case cases[] = {
      {"error body",
       Json{{"overrides", {{"POST /project-submit", {{"status", 503}, {"body", HOSTILE}}}}}},
       "cpu-16", "Communication error with Tavrin service (possibly Tavrin service not running): "
                 "503 " + SHOWN},
      {"refusal message",
       Json{{"overrides",
             {{"POST /project-submit",
               {{"status", 400}, {"body", {{"errors", Json::array({{{"message", HOSTILE}}})}}}}}}}},
       "cpu-16", SHOWN},
      {"machine id in the list", Json{{"machines", machines}}, nullptr, "  1) cpu-16" + SHOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AgentSim sim(c.scenario);
    TempDir home;
    TempDir job_folder;
    const fs::path scene = job_folder / "shot.vrscene";
    fs::copy_file(fs::path(QB_EXAMPLES_DIR) / "vray" / "shot.vrscene", scene);
    std::vector<std::string> options = {
        "--project-name", "P", "--job-file", scene.string(), "--product", "vray",
        "--product-version", "6.0", "--machines", "1", "--skip-credits-budget", "--confirm",
        "--submission-name", "s"};
    if (c.machine_type) {
      options.push_back("--machine-type");
      options.push_back(c.machine_type);
    }
    const auto run = test::run_submit_command(options, sim.url, home.path(), "\n");
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.out.find_first_of(std::string("\x1b\x07\r\x9b", 4)), std::string::npos)
        << run.out;
    const auto lines = test::lines_after_banner(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown_line), lines.end()) << run.out;
  }
}

}  // namespace
}  // namespace quillbarrow
