// What the submit and status commands say about the agent beyond the
// closing message: the agent's own words about a failure on a line of their
// own on standard error, an unexpected status of the catalogue reported as a
// failure of the agent, a malformed reply in the tool's own words, and a
// line while the agent keeps a request waiting.

#include "e2e/submit_harness.hpp"
#include "quillbarrow/cli/status_command.hpp"
#include "support/flow_runner.hpp"
#include "support/test_server.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

// Wraps one endpoint's override record, keyed by method and path as in "GET /auth", into a
// scenario under "overrides"; the record's status, body and fault replace the agent's normal reply
// there.
Json overriding(const std::string& endpoint, Json record) {
  return Json{{"overrides", {{endpoint, std::move(record)}}}};
}

TEST(AgentMessages, TheAgentsOwnWordsFollowTheMessageOnStandardError) {
  struct Case {
    const char* what;
    Json scenario;
    std::string last_line; // of standard output
    std::string said;      // the line on standard error, empty for none
  };
  // The last case is a 400 whose errors list is empty: the last output line is empty and nothing
  // is said on standard error.
  const Case cases[] = {
      {"a refusal with an error text",
       overriding("POST /project-submit",
                  {{"status", 400}, {"body", {{"error", "bad machine type"}}}}),
       "Invalid request", "Tavrin service said: bad machine type"},
      {"a failure with a message text and a control character",
       overriding("POST /project-submit",
                  {{"status", 503}, {"body", {{"message", "busy\x1b[2J"}}}}),
       "Communication error with Tavrin service (possibly Tavrin service not running): 503 "
       "{\"message\": \"busy\\u001b[2J\"}",
       "Tavrin service said: busy\\x1b[2J"},
      {"a logged-out agent",
       overriding("GET /auth", {{"status", 401}, {"body", {{"error", "session expired"}}}}),
       "Authentication error: User validation failed, please ensure to login into Tavrin",
       "Tavrin service said: session expired"},
      {"user info refused",
       overriding("GET /user-info", {{"status", 500}, {"body", {{"error", "backend down"}}}}),
       "Error: the user info from Tavrin service is unusable: no user info was returned",
       "Tavrin service said: backend down"},
      {"a refusal without words",
       overriding("POST /project-submit", {{"status", 400}, {"body", {{"errors", Json::array()}}}}),
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentSim sim(c.scenario);
    VraySetup setup;
    const FlowRun run = run_flow(sim.url, setup.words({"--machine-type", "cpu-16", "--machines",
                                                       "1", "--skip-credits-budget", "--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    const Lines out = split_lines(run.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), c.last_line) << run.out;
    // An empty expected text stands for no line at all, not for one empty line.
    const Lines said = split_lines(without_submission_notes(run.err));
    EXPECT_EQ(said, c.said.empty() ? Lines{} : Lines{c.said}) << run.err;
  }
}

// Each case makes one reply unusable and checks the exact closing line. An unexpected status names
// the request and its status. A body that is not JSON, too long or of the wrong shape becomes a
// MalformedReplyError naming the request and the reason, such as the failing byte or the 8 MiB
// limit.
TEST(AgentMessages, AgentFailuresAreReportedInTheToolsOwnWords) {
  struct Case {
    const char* what;
    Json scenario;
    std::string line; // the closing message
  };
  const Case cases[] = {
      {"an unexpected status for the catalogue", overriding("GET /products", {{"status", 302}}),
       "Error: Tavrin service gave an unexpected reply to GET /products (status 302)"},
      {"user info that is not JSON", overriding("GET /user-info", {{"fault", "not_json"}}),
       "Error occurred while getting user info. Possible: MalformedReplyError: Tavrin service's "
       "reply to GET /user-info cannot be read: its body is not JSON (unreadable from byte 1)"},
      {"a catalogue product without a version",
       overriding("GET /products",
                  {{"status", 200}, {"body", Json::parse(R"([{"app_type": "vray"}])")}}),
       "Error occurred while submitting project. Possible: MalformedReplyError: Tavrin service's "
       "reply to GET /products cannot be read: a product lacks the member 'version'"},
      {"a huge catalogue", overriding("GET /products", {{"fault", "huge_body"}}),
       "Error occurred while submitting project. Possible: MalformedReplyError: Tavrin service's "
       "reply to GET /products cannot be read: its body is longer than the 8 MiB that the tool "
       "reads"},
      {"a machine entry of the wrong kind",
       overriding("POST /machines",
                  {{"status", 200}, {"body", Json::parse(R"({"data": [{"id": 16, "name": "16 cores",
                       "is_default": true, "gpu": false}]})")}}),
       "Error occurred while submitting project. Possible: MalformedReplyError: Tavrin service's "
       "reply to POST /machines cannot be read: machine entry 1 has no text \"id\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentSim sim(c.scenario);
    VraySetup setup;
    // Only --confirm is passed here. The checked line is the last one on standard output, whatever
    // comes before it.
    const FlowRun run = run_flow(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    const Lines out = split_lines(run.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), c.line) << run.out;
  }
}

// A request the agent keeps waiting is told of once on the terminal's
// standard error (the flow's progress stream), not on standard output.
TEST(AgentMessages, AHungAgentIsToldOfWhileTheToolWaits) {
  TestServer server;
  // The 401 for GET /auth is held back 2300 ms. The test expects exactly one waiting notice in
  // that time, and then the 401 ends the run as an authentication error.
  server.reply("GET", "/auth", {401, "", "application/json", std::chrono::milliseconds(2300)});
  VraySetup setup;
  cli::CommandLineResult result =
      cli::parse_command_line(setup.words({"--confirm"}), "quillbarrow-cli");
  // std::get throws if parsing gave the other alternative, and the test then fails.
  const auto& parsed = std::get<cli::ParsedCommandLine>(result);
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  std::ostringstream terminal;
  cli::PlainPrompter prompter(in, out);
  const Json settings = Json::object();
  // The terminal stream is passed by pointer and kept apart from err, so the waiting notice can be
  // told from all other output.
  cli::SubmitEnvironment environment{out,      err,          prompter,
                                     &terminal, settings,     server.url(),
                                     setup.workspace.receipts_dir};
  EXPECT_EQ(cli::run_submit(*parsed.submit, parsed.unknown_args, environment), 1);
  EXPECT_EQ(terminal.str(),
            "Still waiting for Tavrin service to answer GET /auth (giving up after 80 s)...\n");
  // Standard output holds only the progress line and the closing message, with no waiting notice.
  EXPECT_EQ(split_lines(out.str()),
            (Lines{"Fetching user info...",
                   "Authentication error: User validation failed, please ensure to login into "
                   "Tavrin"}));
}

// A 404 for the project's status is reported on standard error with the agent's error text on the
// next line, exit status 1, and nothing on standard output.
TEST(AgentMessages, StatusShowsTheAgentsOwnWordsAfterItsLine) {
  TestServer server;
  server.reply("GET", "/auth", {200, "{}"});
  server.reply("GET", "/project-status/P", {404, R"({"error": "never submitted"})"});
  std::ostringstream out;
  std::ostringstream err;
  cli::StatusEnvironment environment{out, err, server.url()};
  cli::StatusArgs args;
  args.project_name = "P";
  EXPECT_EQ(cli::run_status(args, environment), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Error: project 'P' is not known to Tavrin service.\n"
                       "Tavrin service said: never submitted\n");
}

} // namespace
} // namespace quillbarrow::test
