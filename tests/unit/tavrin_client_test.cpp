/*
 * Unit tests for the agent's HTTP client, run against an in-process TestServer that answers each
 * method and path with a canned reply and records every request it receives. The fixture registers
 * a passing login check first, and each test replaces replies per endpoint; the recorded request
 * lines then show the order the client keeps: login check, then credit check where one applies,
 * then the operation's own request. The tests pin down how each status code maps to a return value
 * or an error type and text, how the typed calls wrap the raw Json ones, how project names are
 * encoded into a path, and how credentials are hidden in messages.
 */
#include "quillbarrow/agent/tavrin_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quillbarrow {
namespace {

using test::CannedReply;
using test::TempDir;
using test::TestServer;
using Lines = std::vector<std::string>;

// These are shared canned replies: an empty object for a passing check, and a credit balance above
// zero.
const CannedReply OK_EMPTY{200, "{}"};
const CannedReply CREDITS_5{200, R"({"credits_available": 5})"};

// A client talking to an in-process server whose login check passes.
class TavrinClientTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so server exists before client asks for its URL, and
  // every client request reaches the test server.
  TavrinClientTest() : client(server.url()) { server.reply("GET", "/auth", OK_EMPTY); }

  // This replaces any earlier project; the returned reference belongs to the fixture and stays
  // valid until the next make_project call.
  Project& make_project(const std::string& name, Json params = Json::object()) {
    Project::Options options;
    options.name = name;
    options.params = std::move(params);
    project = std::make_unique<Project>(folder.path(), options);
    return *project;
  }

  TempDir folder;
  TestServer server;
  TavrinClient client;
  std::unique_ptr<Project> project;
};

// Calls `call` and returns the text of the `Error` it throws.
template <typename Error, typename Call>
std::string error_text(Call call) {
  // Only Error and std::exception are caught. When the exception is of the wrong type or is
  // missing, a failure is recorded and an empty text is returned, so the caller's EXPECT_EQ fails
  // as well.
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "other exception: " << error.what();
    return {};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST(TavrinClientUrlTest, BaseUrlAndEnvironment) {
  EXPECT_EQ(TavrinClient().url(), "http://127.0.0.1:8090");
  // An empty URL falls back to API_BASE, and a given URL is kept as is.
  EXPECT_EQ(TavrinClient("").url(), API_BASE);
  EXPECT_EQ(TavrinClient("http://127.0.0.1:9").url(), "http://127.0.0.1:9");

  // Both an unset and an empty variable give API_BASE; the variable is unset at the end so it
  // cannot leak into later tests.
  unsetenv("QUILLBARROW_AGENT_URL");
  EXPECT_EQ(agent_url_from_environment(), API_BASE);
  setenv("QUILLBARROW_AGENT_URL", "", 1);
  EXPECT_EQ(agent_url_from_environment(), API_BASE);
  setenv("QUILLBARROW_AGENT_URL", "http://127.0.0.1:1234", 1);
  EXPECT_EQ(agent_url_from_environment(), "http://127.0.0.1:1234");
  unsetenv("QUILLBARROW_AGENT_URL");
}

TEST_F(TavrinClientTest, SubmitChecksLoginThenCreditsThenPostsTheProject) {
  server.reply("GET", "/credits-info", CREDITS_5);
  server.reply("POST", "/project-submit", {201, ""});
  Project& submitted = make_project("P1");

  // The two true arguments set skip_upload and skip_auto_download on the project, as checked
  // below, and the call returns the project's name.
  EXPECT_EQ(client.submit_project(&submitted, true, true), "P1");

  EXPECT_EQ(server.request_lines(),
            (Lines{"GET /auth", "GET /credits-info", "POST /project-submit"}));
  const auto post = server.requests()[2];
  EXPECT_EQ(post.headers.find("content-type")->second, "application/json");
  EXPECT_TRUE(submitted.skip_upload());
  EXPECT_TRUE(submitted.skip_auto_download());
  // The body matches serialize() after submission, so the skip flags set by the call are part of
  // what was posted.
  EXPECT_EQ(post.body, to_json_text(submitted.serialize()));
  EXPECT_TRUE(server.requests()[0].body.empty());
}

// Each operation must throw AuthenticationError before it sends its own request.
TEST_F(TavrinClientTest, LoggedOutStopsEveryCheckedOperationAtTheLoginCheck) {
  server.reply("GET", "/auth", {401, "Unauthorized", "text/plain"});
  make_project("P1");
  const std::vector<std::function<void()>> operations = {
      [&] { client.get_user_info(); },
      [&] { client.get_machines("vray", "render"); },
      [&] { client.get_product_resolver(); },
      [&] { client.get_project_status("P1"); },
      [&] { client.submit_project(project.get()); },
      [&] { client.upload_project_files(project.get()); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "nothing thrown";
    } catch (const AuthenticationError& error) {
      EXPECT_STREQ(error.what(), "User validation failed, please ensure to login into Tavrin");
      EXPECT_EQ(error.http_status(), 401);
    }
  }
  // Exactly one GET /auth is recorded per operation, and no operation reached its endpoint.
  EXPECT_EQ(server.request_lines(), Lines(operations.size(), "GET /auth"));
}

// A 500 from the login check does not count as logged out, so the call goes on; get_user_info
// returns the reply's "data" member.
TEST_F(TavrinClientTest, LoginCheckAnswering500Passes) {
  server.reply("GET", "/auth", {500, "oops", "text/plain"});
  server.reply("GET", "/user-info", {200, R"({"data": {"max_throughput": 10}})"});
  EXPECT_EQ(client.get_user_info(), Json({{"max_throughput", 10}}));
  EXPECT_EQ(server.request_lines(), (Lines{"GET /auth", "GET /user-info"}));
}

TEST_F(TavrinClientTest, LoginCheck404NamesTheUrl) {
  server.reply("GET", "/auth", {404, ""});
  // A 404 gives InvalidRequestError with the full URL in its text.
  EXPECT_EQ(error_text<InvalidRequestError>([&] { client.validate_auth(); }),
            "404: " + server.url() + "/auth not found");
}

TEST_F(TavrinClientTest, ValidateCredits) {
  const auto credits = [&](CannedReply reply) {
    server.reply("GET", "/credits-info", std::move(reply));
    client.validate_credits();
  };
  // A balance of 0 or -3 fails while 0.01 passes, so only a balance above zero is accepted; a
  // non-200 status fails even with a positive balance.
  EXPECT_EQ(error_text<InsufficientCreditsError>([&] {
              credits({200, R"({"credits_available": 0})"});
            }),
            "Insufficient credits balance");
  EXPECT_NO_THROW(credits({200, R"({"credits_available": 0.01})"}));
  EXPECT_THROW(credits({200, R"({"credits_available": -3})"}), InsufficientCreditsError);
  EXPECT_THROW(credits({500, R"({"credits_available": 50})"}), InsufficientCreditsError);
  EXPECT_EQ(error_text<InvalidRequestError>([&] {
              credits({404, ""});
            }),
            "404: " + server.url() + "/credits-info not found");
  // Malformed replies fail with the JSON library's own exceptions.
  EXPECT_THROW(credits({200, R"({"balance": 5})"}), Json::out_of_range);
  EXPECT_THROW(credits({200, R"({"credits_available": "5"})"}), Json::type_error);
  EXPECT_THROW(credits({200, R"({"credits_available": true})"}), Json::type_error);
  EXPECT_THROW(credits({200, "five"}), Json::parse_error);
}

TEST_F(TavrinClientTest, MachinesRequestBody) {
  server.reply("POST", "/machines", {200, R"({"data": []})"});
  struct Case {
    std::string_view category;
    std::vector<std::string> plugins;
    const char* body;
  };
  // App and operation are passed through and plugins are kept in their order. "GPU" and "tpu" both
  // become "all", so only the exact lower-case names cpu and gpu are kept.
  for (
      const Case& c : {
          Case{"all",
               {},
               R"({"operation": "render", "app": "vray", "category": "all", "plugins": []})"},
          Case{"cpu",
               {},
               R"({"operation": "render", "app": "vray", "category": "cpu", "plugins": []})"},
          Case{
              "gpu",
              {"phoenix:5.0", "b:1"},
              R"({"operation": "render", "app": "vray", "category": "gpu", "plugins": ["phoenix:5.0", "b:1"]})"},
          Case{"GPU",
               {},
               R"({"operation": "render", "app": "vray", "category": "all", "plugins": []})"},
          Case{"tpu",
               {},
               R"({"operation": "render", "app": "vray", "category": "all", "plugins": []})"},
      }) {
    client.get_machines("vray", "render", c.category, c.plugins);
    // back() is the latest request, the one this iteration sent.
    const auto post = server.requests().back();
    EXPECT_EQ(post.target, "/machines");
    EXPECT_EQ(post.body, c.body);
    EXPECT_EQ(post.headers.find("content-type")->second, "application/json");
  }
}

TEST_F(TavrinClientTest, MachinesReplies) {
  const auto machines = [&](CannedReply reply) {
    server.reply("POST", "/machines", std::move(reply));
    return client.get_machines("namd", "simulation");
  };
  // The "data" member is returned; a reply without it or a 404 gives an empty array, a 500 gives
  // nullopt, and a body that is not JSON lets parse_error escape.
  EXPECT_EQ(machines({200, R"({"data": [{"id": "cpu-16"}]})"}),
            Json::parse(R"([{"id": "cpu-16"}])"));
  EXPECT_EQ(machines({200, R"({"other": 1})"}), Json::array());
  EXPECT_EQ(machines({404, ""}), Json::array());
  EXPECT_EQ(machines({500, ""}), std::nullopt);
  EXPECT_THROW(machines({200, "<html>"}), Json::parse_error);
}

TEST_F(TavrinClientTest, UserInfoReplies) {
  const auto user_info = [&](CannedReply reply) {
    server.reply("GET", "/user-info", std::move(reply));
    return client.get_user_info();
  };
  EXPECT_EQ(user_info({200, R"({"data": {"business_verticals": ["media"]}})"}),
            Json::parse(R"({"business_verticals": ["media"]})"));
  // A reply without "data" gives an empty object.
  EXPECT_EQ(user_info({200, R"({"user": {}})"}), Json::object());
  EXPECT_EQ(user_info({500, ""}), std::nullopt);
  EXPECT_EQ(error_text<InvalidRequestError>([&] {
              user_info({404, ""});
            }),
            "404: " + server.url() + "/user-info not found");
}

TEST_F(TavrinClientTest, SubmitOutcomeByStatus) {
  server.reply("GET", "/credits-info", CREDITS_5);
  make_project("P2");
  const auto submit = [&](CannedReply reply) {
    server.reply("POST", "/project-submit", std::move(reply));
    return client.submit_project(project.get());
  };
  // Each of these 2xx statuses counts as success and returns the project's name.
  for (int status : {201, 200, 202, 204}) {
    EXPECT_EQ(submit({status, ""}), "P2") << status;
  }
  // Any other status apart from 400 and 404, including 3xx and 409, gives an APIError whose text
  // is the status followed by the body.
  for (const auto& [status, text] :
       std::vector<std::pair<int, std::string>>{{500, "500 Internal failure"},
                                                {502, "502 Internal failure"},
                                                {503, "503 Internal failure"},
                                                {302, "302 Internal failure"},
                                                {409, "409 Internal failure"}}) {
    EXPECT_EQ(error_text<APIError>([&] {
                submit({status, "Internal failure", "text/plain"});
              }),
              text);
  }
  EXPECT_EQ(error_text<InvalidRequestError>([&] {
              submit({404, ""});
            }),
            "404: " + server.url() + "/project-submit not found");

  // A 400 gives InvalidRequestError carrying the parsed body as errors(); a 400 whose body is not
  // JSON lets parse_error escape.
  const char* errors = R"({"errors": [{"message": "bad machine type"}]})";
  try {
    submit({400, errors});
    ADD_FAILURE() << "nothing thrown";
  } catch (const InvalidRequestError& error) {
    EXPECT_STREQ(error.what(), "Invalid request");
    EXPECT_EQ(error.errors(), Json::parse(errors));
  }
  EXPECT_THROW(submit({400, "not json"}), Json::parse_error);
}

// A null project is refused only after both the login and credit checks have run, and no request
// goes to the operation's endpoint.
TEST_F(TavrinClientTest, NullProjectIsRefusedAfterBothChecks) {
  server.reply("GET", "/credits-info", CREDITS_5);
  EXPECT_EQ(error_text<std::invalid_argument>([&] { client.submit_project(nullptr); }),
            "project parameter is None");
  EXPECT_EQ(error_text<std::invalid_argument>([&] { client.upload_project_files(nullptr); }),
            "project parameter is None");
  EXPECT_EQ(server.request_lines(),
            (Lines{"GET /auth", "GET /credits-info", "GET /auth", "GET /credits-info"}));
}

// With zero credits, neither submission nor upload sends its POST.
TEST_F(TavrinClientTest, NoCreditsSendsNoSubmission) {
  server.reply("GET", "/credits-info", {200, R"({"credits_available": 0.0})"});
  make_project("P3");
  EXPECT_THROW(client.submit_project(project.get()), InsufficientCreditsError);
  EXPECT_THROW(client.upload_project_files(project.get()), InsufficientCreditsError);
  EXPECT_EQ(server.request_lines(),
            (Lines{"GET /auth", "GET /credits-info", "GET /auth", "GET /credits-info"}));
}

TEST_F(TavrinClientTest, UploadProjectFiles) {
  server.reply("GET", "/credits-info", CREDITS_5);
  make_project("P4");
  const auto upload = [&](CannedReply reply) {
    server.reply("POST", "/upload", std::move(reply));
    return client.upload_project_files(project.get());
  };
  // The "ID" member of the reply is returned. A 404 here gives an APIError with status and body,
  // not the InvalidRequestError that other endpoints give, and a lowercase "id" causes
  // out_of_range.
  EXPECT_EQ(upload({200, R"({"ID": "u-1"})"}), Json("u-1"));
  EXPECT_EQ(server.requests().back().body, to_json_text(project->upload_serialize()));
  EXPECT_EQ(error_text<APIError>([&] {
              upload({404, "gone", "text/plain"});
            }),
            "status code:404, msg:gone");
  EXPECT_THROW(upload({200, R"({"id": "u-1"})"}), Json::out_of_range);
}

TEST_F(TavrinClientTest, ProjectStatusEncodesTheNameAsOneSegment) {
  server.reply("GET", "/project-status/Done", {200, R"({"state": "done"})"});
  EXPECT_EQ(client.get_project_status("Done"), Json::parse(R"({"state": "done"})"));
  // No reply is registered for these paths, so the expected 404 text shows each encoded segment.
  // "." and ".." are fully encoded while "..." is kept, unreserved characters pass unchanged, é
  // becomes its UTF-8 bytes %C3%A9, and % itself becomes %25.
  for (const auto& [name, segment] : std::vector<std::pair<std::string, std::string>>{
           {"My Project", "My%20Project"},
           {"a/b", "a%2Fb"},
           {".", "%2E"},
           {"..", "%2E%2E"},
           {"...", "..."},
           {"../info", "..%2Finfo"},
           {"Az09-._~", "Az09-._~"},
           {"caf\u00e9?#%", "caf%C3%A9%3F%23%25"},
       }) {
    EXPECT_EQ(error_text<InvalidRequestError>([&] { client.get_project_status(name); }),
              "404: " + server.url() + "/project-status/" + segment + " not found");
    EXPECT_EQ(server.requests().back().target, "/project-status/" + segment);
  }
}

TEST_F(TavrinClientTest, ProductResolver) {
  // A 500 gives an empty resolver, a 404 throws, and get_all_types(true) is keyed by each
  // product's app_type.
  server.reply("GET", "/products", {500, ""});
  EXPECT_TRUE(client.get_product_resolver().get_all_types().empty());
  server.reply("GET", "/products", {200, R"([{"app_type": "vray", "version": "6.2", "name": "V-Ray",
                          "business_vertical": "media", "compatible_modules": ["phoenix:5.2"]}])"});
  const Json types = client.get_product_resolver().get_all_types(true);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types.begin().key(), "vray");
  server.reply("GET", "/products", {404, ""});
  EXPECT_THROW(client.get_product_resolver(), InvalidRequestError);
}

TEST_F(TavrinClientTest, AuthenticateAndInfo) {
  server.reply("POST", "/auth", {200, ""});
  // The credentials are posted as a JSON body with Username and Password, and a 401 becomes
  // AuthenticationError; for /info, a 404 gives nullopt.
  EXPECT_TRUE(client.authenticate("a@b.c", "pw"));
  EXPECT_EQ(server.requests().back().body, R"({"Username": "a@b.c", "Password": "pw"})");
  server.reply("POST", "/auth", {401, ""});
  EXPECT_EQ(error_text<AuthenticationError>([&] { client.authenticate("a@b.c", "x"); }),
            "Invalid email or password");

  server.reply("GET", "/info", {200, R"({"version": "1"})"});
  EXPECT_EQ(client.get_tavrin_info(), Json::parse(R"({"version": "1"})"));
  server.reply("GET", "/info", {404, ""});
  EXPECT_EQ(client.get_tavrin_info(), std::nullopt);
}

TEST(TavrinClientOfflineTest, AgentNotRunningGivesTheTransportMessage) {
  // closed_port gives a port with nothing listening, so the connection is refused. The expected
  // text, including its odd spacing and line breaks, is matched exactly.
  const std::string authority = "127.0.0.1:" + std::to_string(test::closed_port());
  TavrinClient client("http://" + authority);
  try {
    client.get_user_info();
    FAIL() << "nothing thrown";
  } catch (const APIError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Unexpected error communicating with Tavrin.Please start Tavrin and\n"
              "retry.\n"
              "\n"
              "(Network error: ConnectionError: cannot connect to " +
                  authority + ": Connection refused)");
    // The transport's own error is kept as the cause.
    EXPECT_NE(failure_report(std::current_exception()).find("\ncaused by APIError: "),
              std::string::npos);
  }
}

TEST_F(TavrinClientTest, FailureWhileSendingBecomesAnApiErrorWithItsText) {
  server.reply("GET", "/credits-info", CREDITS_5);
  // A parameter text that is not UTF-8 cannot be written as JSON.
  make_project("P5", Json{{"note", "\xff"}});
  try {
    client.submit_project(project.get());
    FAIL() << "nothing thrown";
  } catch (const APIError& error) {
    EXPECT_TRUE(
        std::string(error.what())
            .starts_with("Unexpected error communicating with Tavrin.\n\n(Network error: A "));
    const std::string report = failure_report(std::current_exception());
    EXPECT_NE(report.find("\ncaused by APIError: "), std::string::npos) << report;
    EXPECT_NE(report.find("type_error: "), std::string::npos) << report;
  }
  EXPECT_EQ(server.request_lines(), (Lines{"GET /auth", "GET /credits-info"}));
}

// ------------------------------------------------------------ typed calls --

TEST_F(TavrinClientTest, TypedCallsGiveTypedReplies) {
  server.reply("GET", "/user-info", {200, R"({"data": {"business_verticals": ["media"],
      "credits_available": 5, "max_throughput": 10, "job_throughput_limit": 2}})"});
  server.reply("GET", "/products", {200, R"([{"app_type": "vray", "version": "6.2",
      "name": "V-Ray", "business_vertical": "media", "compatible_modules": []},
      {"app_type": "vray", "version": "6.10", "name": "V-Ray", "business_vertical": "media",
      "compatible_modules": []}])"});
  server.reply("POST", "/machines", {200, R"({"data": [{"id": "cpu-16", "name": "16 cores",
      "is_default": true, "gpu": false}]})"});
  server.reply("GET", "/credits-info", CREDITS_5);
  server.reply("POST", "/project-submit", {201, ""});

  EXPECT_EQ(client.user_info().max_throughput, 10);
  EXPECT_EQ(client.product_choices().begin().key(), "vray");
  // Versions keep the catalogue's order, "6.2" before "6.10", without sorting.
  EXPECT_EQ(client.product_versions("vray"), (std::vector<std::string>{"6.2", "6.10"}));
  const auto machines = client.machine_types("vray", "render");
  ASSERT_TRUE(machines);
  ASSERT_EQ(machines->size(), 1u);
  EXPECT_EQ(machines->front().id, "cpu-16");
  // submit(project, true) sets skip_auto_download but leaves skip_upload false, unlike
  // submit_project with two flags.
  EXPECT_EQ(client.submit(make_project("P6"), true), "P6");
  EXPECT_FALSE(project->skip_upload());
  EXPECT_TRUE(project->skip_auto_download());
  // Each typed call makes its own login check; product_choices and product_versions each fetch
  // /products again, and only submit checks credits.
  EXPECT_EQ(server.request_lines(),
            (Lines{"GET /auth", "GET /user-info", "GET /auth", "GET /products", "GET /auth",
                   "GET /products", "GET /auth", "POST /machines", "GET /auth",
                   "GET /credits-info", "POST /project-submit"}));

  // A 500 for machines gives nullopt, while a failing user-info reply throws UnusableUserInfo
  // carrying the agent's "error" text.
  server.reply("POST", "/machines", {500, ""});
  EXPECT_EQ(client.machine_types("vray", "render"), std::nullopt);
  server.reply("GET", "/user-info", {502, R"({"error": "backend down"})"});
  try {
    client.user_info();
    ADD_FAILURE() << "nothing thrown";
  } catch (const UnusableUserInfo& error) {
    EXPECT_STREQ(error.what(), "no user info was returned");
    EXPECT_EQ(error.agent_text(), "backend down");
  }
}

TEST_F(TavrinClientTest, MalformedRepliesAreReportedInTheToolsWords) {
  server.reply("GET", "/credits-info", CREDITS_5);
  make_project("P7");
  struct Case {
    const char* endpoint;
    CannedReply reply;
    std::function<void()> call;
    std::string message;
  };
  // The body is one byte over MAX_REPLY_BODY_BYTES, which the expected message gives as 8 MiB.
  const std::string huge(MAX_REPLY_BODY_BYTES + 1, ' ');
  const std::vector<Case> cases = {
      {"GET /user-info", {200, "<html>"}, [&] { client.user_info(); },
       "Tavrin service's reply to GET /user-info cannot be read: its body is not JSON "
       "(unreadable from byte 1)"},
      {"GET /user-info", {200, huge}, [&] { client.user_info(); },
       "Tavrin service's reply to GET /user-info cannot be read: its body is longer than the "
       "8 MiB that the tool reads"},
      {"GET /products", {200, R"([{"app_type": "vray"}])"}, [&] { client.product_choices(); },
       "Tavrin service's reply to GET /products cannot be read: a product lacks the member "
       "'version'"},
      {"GET /products", {200, R"({"data": []})"}, [&] { client.product_versions("vray"); },
       "Tavrin service's reply to GET /products cannot be read: the product catalogue is not "
       "a JSON array"},
      {"POST /machines", {200, R"({"data": [1e999]})"},
       [&] { client.machine_types("vray", "render"); },
       "Tavrin service's reply to POST /machines cannot be read: it holds a number too large "
       "to read"},
      {"GET /credits-info", {200, R"({"balance": 5})"}, [&] { client.check_login_and_credits(); },
       "Tavrin service's reply to GET /credits-info cannot be read: a member that the tool "
       "reads is missing"},
      {"GET /credits-info", {200, R"({"credits_available": "5"})"},
       [&] { client.submit(*project, false); },
       "Tavrin service's reply to GET /credits-info cannot be read: a member that the tool "
       "reads is not of the kind it needs"},
      {"POST /project-submit", {400, "not json"}, [&] { client.submit(*project, false); },
       "Tavrin service's reply to POST /project-submit cannot be read: its body is not JSON "
       "(unreadable from byte 2)"},
      {"GET /project-status/P7", {200, "{"}, [&] { client.project_status("P7"); },
       "Tavrin service's reply to GET /project-status/P7 cannot be read: its body is not JSON "
       "(unreadable from byte 2)"},
  };
  // Each endpoint text is split at its first space into method and path for server.reply, and the
  // credit reply is put back afterwards because one case replaces it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string key = c.endpoint;
    const std::size_t space = key.find(' ');
    server.reply(key.substr(0, space), key.substr(space + 1), c.reply);
    try {
      c.call();
      ADD_FAILURE() << "nothing thrown";
    } catch (const MalformedReplyError& error) {
      EXPECT_EQ(error.what(), c.message);
      // For these errors the report is the class name and message alone, with no chain of causes.
      EXPECT_EQ(failure_report(std::current_exception()), "MalformedReplyError: " + c.message);
    }
    server.reply("GET", "/credits-info", CREDITS_5);
  }
}

TEST_F(TavrinClientTest, AnUnexpectedStatusForTheCatalogueIsAFailureOfTheAgent) {
  // For the typed catalogue calls, any status other than success, including 204, gives
  // UnexpectedStatusError; the raw get_product_resolver instead gives an empty result on 500.
  for (const int status : {204, 302, 500}) {
    server.reply("GET", "/products", {status, ""});
    EXPECT_EQ(error_text<UnexpectedStatusError>([&] { client.product_choices(); }),
              "Tavrin service gave an unexpected reply to GET /products (status " +
                  std::to_string(status) + ")");
    EXPECT_THROW(client.product_versions("vray"), UnexpectedStatusError);
  }
}

TEST_F(TavrinClientTest, ErrorsFromAFailingReplyCarryTheAgentsOwnWords) {
  server.reply("GET", "/credits-info", CREDITS_5);
  make_project("P8");
  struct Case {
    const char* endpoint;
    CannedReply reply;
    std::function<void()> call;
    std::optional<std::string> said;
  };
  const std::vector<Case> cases = {
      {"POST /project-submit", {400, R"({"error": "bad machine type"})"},
       [&] { client.submit(*project, false); }, "bad machine type"},
      {"POST /project-submit", {503, R"({"message": "try later"})"},
       [&] { client.submit(*project, false); }, "try later"},
      {"POST /project-submit", {503, "busy", "text/plain"}, [&] { client.submit(*project, false); },
       std::nullopt},
      {"GET /user-info", {404, R"({"error": "no such endpoint"})"}, [&] { client.user_info(); },
       "no such endpoint"},
      {"GET /products", {500, R"({"error": "catalogue offline"})"},
       [&] { client.product_choices(); }, "catalogue offline"},
      {"GET /credits-info", {500, R"({"error": "billing offline"})"},
       [&] { client.check_login_and_credits(); }, "billing offline"},
      {"GET /auth", {401, R"({"error": "session expired"})"}, [&] { client.user_info(); },
       "session expired"},
  };
  // agent_text comes from the JSON body's "error" or "message" member; a plain-text body gives
  // none. agent_text_of must give the same result from the exception pointer.
  for (const Case& c : cases) {
    const std::string key = c.endpoint;
    const std::size_t space = key.find(' ');
    server.reply(key.substr(0, space), key.substr(space + 1), c.reply);
    try {
      c.call();
      ADD_FAILURE() << c.endpoint << " nothing thrown";
    } catch (const QuillbarrowError& error) {
      EXPECT_EQ(error.agent_text(), c.said) << c.endpoint << " " << error.what();
      EXPECT_EQ(agent_text_of(std::current_exception()), c.said);
    }
    // Login and credit replies are restored, since some cases replace them.
    server.reply("GET", "/auth", OK_EMPTY);
    server.reply("GET", "/credits-info", CREDITS_5);
  }
}

TEST(TavrinClientOfflineTest, MessagesShowTheAddressWithoutItsPassword) {
  TestServer server;
  const std::string address = server.url();  // http://127.0.0.1:PORT
  // The user and password are put into the authority. The expected message shows the password as
  // ***, the Host header carries host and port alone, and no Authorization header is sent.
  TavrinClient client("http://quill:s3cret@" + address.substr(7));
  const std::string shown = "http://quill:***@" + address.substr(7);
  EXPECT_EQ(error_text<InvalidRequestError>([&] { client.validate_auth(); }),
            "404: " + shown + "/auth not found");
  // The user part is not sent.
  EXPECT_EQ(server.requests().back().headers.find("Host")->second, address.substr(7));
  EXPECT_EQ(server.requests().back().headers.count("Authorization"), 0u);
}

}  // namespace
}  // namespace quillbarrow
