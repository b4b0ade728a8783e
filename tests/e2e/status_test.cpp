// The status command against the stand-in agent: in-process through its
// output streams, and once as the built binary for its exit statuses.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/status_command.hpp"
#include "quillbarrow/agent/http_client.hpp"
#include "support/agent_sim.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::cli {
namespace {

using test::AgentSim;

// An agent address where nothing listens.
const std::string NO_AGENT = "http://127.0.0.1:9";

struct StatusRun {
  int exit_status;
  std::string out;
  std::string err;
};

// run_status writes into two string streams held by StatusEnvironment along with the agent URL, so
// each stream can be compared whole.
StatusRun status(const std::string& agent_url, const std::string& name, bool json = false) {
  std::ostringstream out;
  std::ostringstream err;
  StatusEnvironment environment{out, err, agent_url};
  const int exit_status = run_status(StatusArgs{name, json}, environment);
  return {exit_status, out.str(), err.str()};
}

// Hands the agent a submit request for `name` with jobs of these names.
void submit(const AgentSim& sim, const std::string& name, const std::vector<std::string>& jobs) {
  // Posts straight to /project-submit, without the submit command. Because the ASSERTs are inside
  // a void helper, a failure returns only from submit, and the calling test goes on.
  Json job_objects = Json::array();
  for (const auto& job : jobs)
    job_objects.push_back(Json{{"name", job}});
  Json request = Json::object();
  request["project_request"] = Json{{"name", name}, {"jobs", job_objects}};
  const auto reply = HttpClient().request("post", sim.url + "/project-submit",
                                          Headers{{"content-type", "application/json"}}, request);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 201);
}

TEST(StatusCommand, KeptSubmissionReadableAndAsJson) {
  AgentSim sim;
  submit(sim, "Shot 010", {"Step 1", "Step 2"});

  const StatusRun readable = status(sim.url, "Shot 010");
  EXPECT_EQ(readable.exit_status, 0);
  // The readable form gives one "key: value" line for each field, with the jobs list in JSON form.
  // The JSON form is a single line.
  EXPECT_EQ(readable.out, "name: Shot 010\nstatus: accepted\njobs: [\"Step 1\", \"Step 2\"]\n");
  EXPECT_EQ(readable.err, "");

  const StatusRun json = status(sim.url, "Shot 010", true);
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.out, R"({"name": "Shot 010", "status": "accepted", "jobs": ["Step 1", "Step 2"]})"
                      "\n");
  EXPECT_EQ(json.err, "");

  const auto lines = sim.log_lines();
  // The five entries are the submission, then /auth and the status request for the readable run,
  // then the same two for the JSON run. Entries 1 and 2 are the first run's; the space in "Shot
  // 010" is sent as %20.
  ASSERT_EQ(lines.size(), 5u); // the submission, then a login check and a status request each
  EXPECT_EQ(lines[1]["path"], "/auth");
  EXPECT_EQ(lines[2]["path"], "/project-status/Shot%20010");
}

TEST(StatusCommand, ReadableFormOfEveryShapeOfReply) {
  struct Case {
    const char* name;
    Json reply;
    std::string readable;
  };
  const Case cases[] = {
      {"data", Json::parse(R"({"data": {"state": "rendering", "done": 0.25, "frames": [1, 2],
                                "owner": {"id": 7}}, "meta": 1})"),
       "state: rendering\ndone: 0.25\nframes: [1, 2]\nowner: {\"id\": 7}\n"},
      {"whole", Json::parse(R"({"state": "queued", "eta": null})"), "state: queued\neta: null\n"},
      {"list", Json::parse(R"({"data": ["a", {"b": true}]})"), "a\n{\"b\": true}\n"},
      {"scalar", Json(3), "3\n"},
      {"empty", Json::parse(R"({"data": {}})"), "{}\n"},
      {"text", Json("all done"), "all done\n"},
      {"controls",
       Json{{"st\x1b"
             "ate",
             "ok\n\x1b[2Jgone\xc2\x9b"},
            {"tab", "a\tb"}},
       "st\\x1bate: ok\\n\\x1b[2Jgone\\xc2\\x9b\ntab: a\\tb\n"},
      {"nested controls", Json{{"log", Json::array({"x\ny", "caf\xc3\xa9"})}},
       "log: [\"x\\ny\", \"caf\\u00e9\"]\n"},
      {"unicode", Json{{"note", "caf\xc3\xa9 \xe2\x9c\x93"}}, "note: caf\xc3\xa9 \xe2\x9c\x93\n"},
  };
  Json statuses = Json::object();
  for (const auto& c : cases)
    statuses[c.name] = c.reply;
  // The statuses map, keyed by case name, is the agent's scenario, so one agent serves every case.
  AgentSim sim(Json{{"statuses", statuses}});
  for (const auto& c : cases) {
    const StatusRun readable = status(sim.url, c.name);
    EXPECT_EQ(readable.exit_status, 0) << c.name;
    EXPECT_EQ(readable.out, c.readable) << c.name;
    const StatusRun json = status(sim.url, c.name, true);
    // JSON mode prints the reply through to_json_text unchanged, then a newline.
    EXPECT_EQ(json.out, to_json_text(c.reply) + "\n") << c.name;
    EXPECT_EQ(readable.err + json.err, "") << c.name;
  }
}

TEST(StatusCommand, UnknownProjectIsOneLineOnStandardError) {
  AgentSim sim;
  submit(sim, "known", {});
  struct Case {
    std::string name;
    std::string line;
  };
  // "Known" is not the submitted "known", so the lookup must match case. Control characters in the
  // name are escaped in the line, and an empty name still gets its own line. Both modes print the
  // same error.
  const Case cases[] = {
      {"Known", "Error: project 'Known' is not known to Tavrin service.\n"},
      {"a/b\n\x1b[1m", "Error: project 'a/b\\n\\x1b[1m' is not known to Tavrin service.\n"},
      {"", "Error: project '' is not known to Tavrin service.\n"},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      const StatusRun run = status(sim.url, c.name, json);
      EXPECT_EQ(run.exit_status, 1) << c.name;
      EXPECT_EQ(run.out, "") << c.name;
      EXPECT_EQ(run.err, c.line) << c.name;
    }
  }
}

TEST(StatusCommand, AgentDownGivesTheCommunicationMessageOnOneLine) {
  const StatusRun run = status(NO_AGENT, "Shot 010");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  // The network error's detail varies, so only the known start and the closing ")" are matched.
  // The single newline being the last character proves the message fits on one line.
  EXPECT_TRUE(run.err.starts_with(messages::communication_error(
      "Unexpected error communicating with Tavrin.Please start Tavrin and retry. "
      "(Network error: ")))
      << run.err;
  EXPECT_TRUE(run.err.ends_with(")\n")) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(StatusCommand, AgentFailuresEndWithOneLine) {
  // 300 nested arrays, which the "too deep" case expects to exceed the reply reader's depth limit.
  // The limit's number in the message is not matched.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    const char* what;
    Json scenario;
    std::string line_start;
  };
  // Each override replaces the agent's reply to that route. A 401 on /auth is an authentication
  // error, but a 404 there is a status failure. A 500 from the status route becomes the no-status
  // message for P.
  const Case cases[] = {
      {"logged out", Json::parse(R"({"overrides": {"GET /auth": {"status": 401}}})"),
       messages::authentication_error(
           "User validation failed, please ensure to login into Tavrin\n")},
      {"no login endpoint", Json::parse(R"({"overrides": {"GET /auth": {"status": 404}}})"),
       messages::status_failure("InvalidRequestError: 404: ")},
      {"unnamed status", Json::parse(R"({"overrides": {"GET /project-status": {"status": 500}}})"),
       messages::no_project_status("P") + "\n"},
      {"not JSON",
       Json::parse(
           R"({"overrides": {"GET /project-status": {"status": 200, "fault": "not_json"}}})"),
       messages::status_failure("MalformedReplyError: Tavrin service's reply to "
                                "GET /project-status/P cannot be read: its body is not JSON")},
      {"too deep",
       Json{{"overrides", {{"GET /project-status", {{"status", 200}, {"body", deep}}}}}},
       messages::status_failure("MalformedReplyError: Tavrin service's reply to "
                                "GET /project-status/P cannot be read: its body nests arrays "
                                "and objects deeper than ")},
  };
  for (const auto& c : cases) {
    AgentSim sim(c.scenario);
    const StatusRun run = status(sim.url, "P");
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_TRUE(run.err.starts_with(c.line_start)) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.what << ": " << run.err;
  }
}

// ------------------------------------------------------------- process --

TEST(StatusProcess, ExitStatusesAndNoBannerBeforeTheStatus) {
  AgentSim sim;
  submit(sim, "ep1", {"ep1"});
  test::TempDir home;
  // Each run starts the built binary with the agent URL, and points HOME and XDG_DATA_HOME into
  // one temporary folder.
  const auto run = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv = {QB_CLI_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::run_process(argv, {},
                             {{"QUILLBARROW_AGENT_URL", sim.url},
                              {"HOME", home.path().string()},
                              {"XDG_DATA_HOME", (home.path() / "data").string()}});
  };

  const auto found = run({"status", "ep1"});
  EXPECT_EQ(found.exit_status, 0);
  // The output is exactly the status, so nothing (no banner) is printed before it.
  EXPECT_EQ(found.out, "name: ep1\nstatus: accepted\njobs: [\"ep1\"]\n");
  EXPECT_EQ(found.err, "");

  // An unknown word after the project name gets only a warning and still ends with 0. A missing
  // project name is a usage error and ends with 2.
  const auto json = run({"status", "--json", "ep1", "--unknown-word"});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.out, R"({"name": "ep1", "status": "accepted", "jobs": ["ep1"]})"
                      "\n");
  EXPECT_EQ(json.err, "warning: ignoring unknown argument '--unknown-word'\n");

  const auto unknown = run({"status", "ep2"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, messages::unknown_project("ep2") + "\n");

  const auto malformed = run({"status", "--json"});
  EXPECT_EQ(malformed.exit_status, 2);
  EXPECT_TRUE(malformed.err.ends_with(
      "usage: quillbarrow-cli status [-h] [--json] PROJECT_NAME\n"
      "quillbarrow-cli status: error: the following arguments are required: PROJECT_NAME\n"))
      << malformed.err;
}

}  // namespace
}  // namespace quillbarrow::cli
