#include "quillbarrow/agent/tavrin_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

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

const CannedReply OK_EMPTY{200, "{}"};
const CannedReply CREDITS_5{200, R"({"credits_available": 5})"};

// A client talking to an in-process server whose login check passes.
class TavrinClientTest : public ::testing::Test {
 protected:
  TavrinClientTest() : client(server.url()) { server.reply("GET", "/auth", OK_EMPTY); }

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
  EXPECT_EQ(TavrinClient("").url(), API_BASE);
  EXPECT_EQ(TavrinClient("http://127.0.0.1:9").url(), "http://127.0.0.1:9");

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

  EXPECT_EQ(client.submit_project(&submitted, true, true), "P1");

  EXPECT_EQ(server.request_lines(),
            (Lines{"GET /auth", "GET /credits-info", "POST /project-submit"}));
  const auto post = server.requests()[2];
  EXPECT_EQ(post.headers.find("content-type")->second, "application/json");
  EXPECT_TRUE(submitted.skip_upload());
  EXPECT_TRUE(submitted.skip_auto_download());
  EXPECT_EQ(post.body, to_json_text(submitted.serialize()));
  EXPECT_TRUE(server.requests()[0].body.empty());
}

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
  EXPECT_EQ(server.request_lines(), Lines(operations.size(), "GET /auth"));
}

TEST_F(TavrinClientTest, LoginCheckAnswering500Passes) {
  server.reply("GET", "/auth", {500, "oops", "text/plain"});
  server.reply("GET", "/user-info", {200, R"({"data": {"max_throughput": 10}})"});
  EXPECT_EQ(client.get_user_info(), Json({{"max_throughput", 10}}));
  EXPECT_EQ(server.request_lines(), (Lines{"GET /auth", "GET /user-info"}));
}

TEST_F(TavrinClientTest, LoginCheck404NamesTheUrl) {
  server.reply("GET", "/auth", {404, ""});
  EXPECT_EQ(error_text<InvalidRequestError>([&] { client.validate_auth(); }),
            "404: " + server.url() + "/auth not found");
}

TEST_F(TavrinClientTest, ValidateCredits) {
  const auto credits = [&](CannedReply reply) {
    server.reply("GET", "/credits-info", std::move(reply));
    client.validate_credits();
  };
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
  for (int status : {201, 200, 202, 204}) {
    EXPECT_EQ(submit({status, ""}), "P2") << status;
  }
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

TEST_F(TavrinClientTest, NullProjectIsRefusedAfterBothChecks) {
  server.reply("GET", "/credits-info", CREDITS_5);
  EXPECT_EQ(error_text<std::invalid_argument>([&] { client.submit_project(nullptr); }),
            "project parameter is None");
  EXPECT_EQ(error_text<std::invalid_argument>([&] { client.upload_project_files(nullptr); }),
            "project parameter is None");
  EXPECT_EQ(server.request_lines(),
            (Lines{"GET /auth", "GET /credits-info", "GET /auth", "GET /credits-info"}));
}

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

}  // namespace
}  // namespace quillbarrow
