// The built stand-in agent, driven through the real client.

#include "support/agent_sim.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/agent/http_client.hpp"
#include "quillbarrow/agent/tavrin_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow {
namespace {

using AgentSim = test::AgentSimProcess;  // these tests are about the agent program
using test::TempDir;

using test::read_file;

// Makes a project named `name` rooted at `folder`, with all other options left at their defaults.
// The client methods take it by raw pointer through get().
std::unique_ptr<Project> make_project(const TempDir& folder, const std::string& name) {
  Project::Options options;
  options.name = name;
  return std::make_unique<Project>(folder.path(), options);
}

// Drives every client method once against an agent with no scenario (null). It then checks what
// the agent kept: one submission file equal to the project's serialized JSON, the request log in
// order, and a stop with status 0.
TEST(AgentSimTest, ServesEveryEndpointLogsRequestsAndKeepsSubmissions) {
  AgentSim sim(nullptr);
  TavrinClient client(sim.url);
  TempDir folder;
  const auto project = make_project(folder, "Shot 010");

  EXPECT_TRUE(client.validate_auth());
  EXPECT_TRUE(client.authenticate("user@example.com", "secret"));
  const auto user_info = client.get_user_info();
  ASSERT_TRUE(user_info);
  EXPECT_EQ(to_json_text(*user_info),
            R"({"business_verticals": ["media", "pharma"], "credits_available": 100.0, )"
            R"("max_throughput": 10, "job_throughput_limit": 2})");
  const Json types = client.get_product_resolver().get_all_types(true);
  std::vector<std::string> keys;
  for (const auto& [key, entry] : types.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"vray", "unreal", "amber", "gromacs", "namd"}));
  EXPECT_EQ(client.get_machines("vray", "render", "cpu")->size(), 2u);
  const auto gpu = client.get_machines("vray", "render", "gpu");
  ASSERT_EQ(gpu->size(), 1u);
  EXPECT_EQ((*gpu)[0]["id"], "gpu-a10");
  EXPECT_NO_THROW(client.validate_credits());
  EXPECT_EQ(client.upload_project_files(project.get()), Json("upload-1"));
  EXPECT_EQ(client.submit_project(project.get()), "Shot 010");
  EXPECT_EQ(client.get_project_status("Shot 010"),
            Json::parse(R"({"name": "Shot 010", "status": "accepted"})"));
  EXPECT_EQ((*client.get_tavrin_info())["service"], "quillbarrow-agent-sim");

  const auto submissions = sim.submissions();
  ASSERT_EQ(submissions.size(), 1u);
  // The file name is the project name with its space turned into an underscore, plus a counter:
  // "Shot 010" becomes Shot_010-1.json.
  EXPECT_EQ(submissions[0].filename(), "Shot_010-1.json");
  const std::string submitted = read_file(submissions[0]);
  EXPECT_EQ(submitted, to_json_text(project->serialize()));

  const auto lines = sim.log_lines();
  std::vector<std::string> requests;
  for (const Json& line : lines) {
    requests.push_back(line["method"].get<std::string>() + " " + line["path"].get<std::string>());
  }
  // The log shows GET /auth before most calls, and GET /credits-info again before upload and
  // before submit, so 11 calls give 20 requests. The space in the project name is sent as %20.
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /auth",
                                                "POST /auth",
                                                "GET /auth",
                                                "GET /user-info",
                                                "GET /auth",
                                                "GET /products",
                                                "GET /auth",
                                                "POST /machines",
                                                "GET /auth",
                                                "POST /machines",
                                                "GET /credits-info",
                                                "GET /auth",
                                                "GET /credits-info",
                                                "POST /upload",
                                                "GET /auth",
                                                "GET /credits-info",
                                                "POST /project-submit",
                                                "GET /auth",
                                                "GET /project-status/Shot%20010",
                                                "GET /info"}));
  // Entry 1 is POST /auth: the credentials go as a JSON body with Username and Password members.
  EXPECT_EQ(lines[1]["body"], R"({"Username": "user@example.com", "Password": "secret"})");
  EXPECT_EQ(lines[1]["headers"]["content-type"], "application/json");
  // Entry 16 is POST /project-submit; its body matches the kept file byte for byte.
  EXPECT_EQ(lines[16]["body"], submitted);

  EXPECT_EQ(sim.stop(), 0);
}

// With zero credits and three replies overridden, each call fails in its own way. A 401 at GET
// /auth throws AuthenticationError, the credit check throws InsufficientCreditsError, and a 503
// from GET /info gives no info.
TEST(AgentSimTest, OverridesReplaceReplies) {
  Json scenario = Json::parse(R"({
    "credits": 0,
    "overrides": {
      "GET /auth": {"status": 401, "body": "Unauthorized"},
      "POST /project-submit": {"status": 400, "body": {"errors": [{"message": "no"}]}},
      "GET /info": {"status": 503}
    }
  })");
  AgentSim sim(scenario);
  TavrinClient client(sim.url);
  EXPECT_THROW(client.validate_auth(), AuthenticationError);
  EXPECT_THROW(client.validate_credits(), InsufficientCreditsError);
  EXPECT_EQ(client.get_tavrin_info(), std::nullopt);

  // A plain HTTP POST gets the overridden status 400 with its body sent verbatim. No submission is
  // kept, and four requests are logged in all.
  const auto reply = HttpClient().request("post", sim.url + "/project-submit",
                                          Headers{{"content-type", "application/json"}},
                                          Json::parse(R"({"project_request": {"name": "x"}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, R"({"errors": [{"message": "no"}]})");
  EXPECT_TRUE(sim.submissions().empty());
  EXPECT_EQ(sim.log_lines().size(), 4u);
}

// Each '/' and '.' in a name becomes '_', and an empty name becomes "project". A counter shared by
// all submissions (1 to 5 in sending order) keeps the repeated name from overwriting the first
// file. A project_request without a name gets 400 and keeps no file.
TEST(AgentSimTest, SubmissionFileNamesCannotLeaveTheFolder) {
  AgentSim sim(nullptr);
  const HttpClient http;
  for (const char* name : {"../../escape", "/etc/passwd", ".hidden", "", "../../escape"}) {
    const auto reply = http.request("post", sim.url + "/project-submit", std::nullopt,
                                    Json{{"project_request", {{"name", name}}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201) << name;
  }
  const auto reply = http.request("post", sim.url + "/project-submit", std::nullopt,
                                  Json{{"project_request", Json::object()}});
  EXPECT_EQ(reply->status, 400);

  std::vector<std::string> names;
  for (const auto& file : sim.submissions()) {
    EXPECT_EQ(file.parent_path(), sim.submissions_dir);
    names.push_back(file.filename().string());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"______escape-1.json", "______escape-5.json",
                                      "_etc_passwd-2.json", "_hidden-3.json", "project-4.json"}));
}

// A scenario's "statuses" entry is returned verbatim and wins over a kept submission of the same
// name ("both"). A kept submission gives its name, "accepted" and its job names. An unknown name
// gets 404 with status "unknown".
TEST(AgentSimTest, ProjectStatusFromScenarioAndKeptSubmissions) {
  AgentSim sim(Json::parse(R"({"statuses": {
    "scripted": {"data": {"state": "rendering"}},
    "both": ["from", "scenario"]
  }})"));
  const HttpClient http;
  // An ASSERT inside this lambda returns from the lambda only, so the test goes on after a failed
  // send.
  const auto submit = [&](const Json& project_request) {
    const auto reply = http.request("post", sim.url + "/project-submit", std::nullopt,
                                    Json{{"project_request", project_request}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201);
  };
  // The name holds a slash and a non-ASCII letter. The status request sends it as ep%2F1%20%C3%A9
  // and gets it back decoded.
  submit(Json::parse(
      R"({"name": "ep/1 \u00e9", "jobs": [{"name": "Step 1"}, {"name": "Step 2"}]})"));
  submit(Json::parse(R"({"name": "again", "jobs": [{"name": "old"}]})"));
  // This replaces the earlier "again". The job {"id": 3} has no name, so the reply lists only
  // "new".
  submit(Json::parse(R"({"name": "again", "jobs": [{"name": "new"}, {"id": 3}]})"));
  submit(Json::parse(R"({"name": "both", "jobs": []})"));

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/project-status/ep%2F1%20%C3%A9", 200,
       R"({"name": "ep/1 \u00e9", "status": "accepted", "jobs": ["Step 1", "Step 2"]})"},
      {"/project-status/again", 200, R"({"name": "again", "status": "accepted", "jobs": ["new"]})"},
      {"/project-status/scripted", 200, R"({"data": {"state": "rendering"}})"},
      {"/project-status/both", 200, R"(["from", "scenario"])"},
      {"/project-status/nobody", 404, R"({"name": "nobody", "status": "unknown"})"},
      {"/project-status/%FF", 404, R"({"name": "\u00ff", "status": "unknown"})"},
  };
  for (const auto& c : cases) {
    const auto reply = http.request("get", sim.url + c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
  }
  EXPECT_EQ(sim.stop(), 0);
}

// What a plain socket client sees of one GET: the bytes received until the
// connection ended, and whether it ended with a reset rather than a close.
struct RawExchange {
  std::string received;
  // True only when recv failed with ECONNRESET; a plain close leaves it false.
  bool reset = false;
};

// Sends one raw HTTP/1.1 GET with Connection: close to the loopback port. It reads until recv
// returns 0 or fails, so the caller sees exactly the bytes written before the connection ended.
RawExchange raw_get(int port, const std::string& path) {
  RawExchange result;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect";
    ::close(fd);
    return result;
  }
  // A 10 s receive timeout keeps a silent agent from hanging the test. recv then fails with a
  // timeout error, which the ECONNRESET check reports.
  const timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // 64 KiB per recv. The loop appends until the end, so the 9 MiB body is read over many calls.
  std::string buffer(1 << 16, '\0');
  while (true) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      result.received.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      EXPECT_EQ(errno, ECONNRESET) << "the connection neither closed nor reset";
      result.reset = errno == ECONNRESET;
    }
    break;
  }
  ::close(fd);
  return result;
}

// The body of a raw reply, and its announced Content-Length (or -1).
std::pair<std::string, long long> raw_body(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return {"", -1};
  const std::string head = reply.substr(0, end);
  long long length = -1;
  const std::size_t field = head.find("Content-Length: ");
  // 16 is the length of "Content-Length: ". stoll stops at the following \r, so "Content-Length:
  // 14\r\n" gives 14. The match is case-sensitive.
  if (field != std::string::npos) length = std::stoll(head.substr(field + 16));
  return {reply.substr(end + 4), length};
}

// Each endpoint gets a different fault, and the "GET /project-status" override also covers
// /project-status/x. raw_get is used so the broken bytes themselves can be checked.
TEST(AgentSimTest, FaultsBreakRepliesAsTheirNamesSay) {
  AgentSim sim(Json::parse(R"({"overrides": {
    "GET /auth": {"fault": "close"},
    "GET /user-info": {"fault": "reset"},
    "GET /products": {"fault": "cut_body"},
    "GET /credits-info": {"fault": "truncated_json"},
    "GET /info": {"status": 503, "fault": "not_json"},
    "GET /project-status": {"fault": "huge_body"}
  }})"));

  const RawExchange closed = raw_get(sim.port, "/auth");
  EXPECT_EQ(closed.received, "");
  EXPECT_FALSE(closed.reset);

  const RawExchange reset = raw_get(sim.port, "/user-info");
  EXPECT_EQ(reset.received, "");
  EXPECT_TRUE(reset.reset);

  const RawExchange cut = raw_get(sim.port, "/products");
  EXPECT_FALSE(cut.reset);
  const auto [cut_body, cut_length] = raw_body(cut.received);
  EXPECT_GT(cut_length, 100);
  // cut_body announces the full length but sends half of it, rounded down, and then closes without
  // a reset.
  EXPECT_EQ(static_cast<long long>(cut_body.size()), cut_length / 2);

  const RawExchange truncated = raw_get(sim.port, "/credits-info");
  EXPECT_TRUE(truncated.received.starts_with("HTTP/1.1 200 OK\r\n"));
  // truncated_json announces its short body's own length, 14, so the HTTP reply is complete and
  // only the JSON is cut.
  EXPECT_EQ(raw_body(truncated.received),
            std::make_pair(std::string(R"({"credits_avai)"), 14LL));

  const RawExchange not_json = raw_get(sim.port, "/info");
  EXPECT_TRUE(not_json.received.starts_with("HTTP/1.1 503 "));
  EXPECT_NE(not_json.received.find("Content-Type: text/html"), std::string::npos);
  EXPECT_TRUE(raw_body(not_json.received).first.starts_with("<html>"));

  const RawExchange huge = raw_get(sim.port, "/project-status/x");
  const auto [huge_body, huge_length] = raw_body(huge.received);
  // huge_body pads the normal reply with spaces to 9 << 20 = 9437184 bytes, announced and sent in
  // full.
  EXPECT_EQ(huge_length, 9LL << 20);
  EXPECT_EQ(huge_body.size(), std::size_t{9} << 20);
  const std::string normal = R"({"name": "x", "status": "unknown"})";
  EXPECT_TRUE(huge_body.starts_with(normal));
  EXPECT_EQ(huge_body.find_first_not_of(' ', normal.size()), std::string::npos);

  // The agent serves on after every fault.
  EXPECT_TRUE(TavrinClient(sim.url).get_tavrin_info() == std::nullopt);
  // Seven requests: the six raw ones plus the client's GET /info, whose 503 HTML reply gives no
  // info.
  EXPECT_EQ(sim.log_lines().size(), 7u);
  EXPECT_EQ(sim.stop(), 0);
}

// A bad scenario exits with 1 and a message on standard error, with nothing on standard output. A
// port that is not a number exits with 2 and prints the usage text.
TEST(AgentSimTest, RefusesBadCommandLinesAndScenarios) {
  TempDir dir;
  std::ofstream(dir / "bad.json") << R"({"overrides": {"GET /nowhere": {"status": 500}}})";
  const auto bad_scenario = test::run_process(
      {QB_AGENT_SIM_BINARY, "--port", "0", "--scenario", (dir / "bad.json").string()});
  EXPECT_EQ(bad_scenario.exit_status, 1);
  EXPECT_EQ(bad_scenario.out, "");
  EXPECT_NE(bad_scenario.err.find("unknown endpoint \"GET /nowhere\""), std::string::npos)
      << bad_scenario.err;

  std::ofstream(dir / "bad_fault.json") << R"({"overrides": {"GET /auth": {"fault": "explode"}}})";
  const auto bad_fault = test::run_process(
      {QB_AGENT_SIM_BINARY, "--port", "0", "--scenario", (dir / "bad_fault.json").string()});
  EXPECT_EQ(bad_fault.exit_status, 1);
  EXPECT_NE(bad_fault.err.find("\"fault\" must be one of"), std::string::npos) << bad_fault.err;

  const auto bad_port = test::run_process({QB_AGENT_SIM_BINARY, "--port", "http"});
  EXPECT_EQ(bad_port.exit_status, 2);
  EXPECT_NE(bad_port.err.find("usage: quillbarrow-agent-sim"), std::string::npos);
}

}  // namespace
}  // namespace quillbarrow
