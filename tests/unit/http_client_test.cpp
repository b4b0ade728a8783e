#include "quillbarrow/agent/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillbarrow/agent/url.hpp"
#include "quillbarrow/errors.hpp"
#include "support/raw_server.hpp"
#include "support/test_server.hpp"

namespace quillbarrow {
namespace {

using test::CannedReply;
using test::TestServer;

// The text of the APIError that `call` throws; fails the test otherwise.
template <typename Call>
std::string api_error_text(Call call, std::exception_ptr* cause = nullptr) {
  try {
    call();
  } catch (const APIError& error) {
    if (cause) *cause = error.cause();
    return error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "not an APIError: " << error.what();
    return {};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST(HttpClientTest, ReturnsTheReplyForEveryStatus) {
  TestServer server;
  server.reply("GET", "/ok", {200, R"({"a": 1})"});
  server.reply("GET", "/missing", {404, "no such thing", "text/plain"});
  server.reply("POST", "/broken", {500, "Internal failure", "text/plain"});
  const HttpClient client;

  const auto ok = client.request("get", server.url() + "/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->json(), Json({{"a", 1}}));

  const auto missing = client.request("get", server.url() + "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such thing");
  EXPECT_THROW(missing->json(), Json::parse_error);

  const auto broken =
      client.request("post", server.url() + "/broken", std::nullopt, Json::object());
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(broken->body, "Internal failure");
}

TEST(HttpClientTest, PostSendsTheJsonTextFormWithTheGivenHeaders) {
  TestServer server;
  server.reply("POST", "/machines", {200, "{}"});
  Json body = Json::object();
  body["operation"] = "render";
  body["app"] = "vray";
  body["budget"] = 25.0;
  body["plugins"] = Json::array({"phoenix:5.0", "caf\u00e9"});

  HttpClient().request("post", server.url() + "/machines",
                       Headers{{"content-type", "application/json"}}, body);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/machines");
  EXPECT_EQ(requests[0].body, R"({"operation": "render", "app": "vray", "budget": 25.0, )"
                              R"("plugins": ["phoenix:5.0", "caf\u00e9"]})");
  EXPECT_EQ(requests[0].headers.count("Content-Type"), 1u);
  EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
}

TEST(HttpClientTest, GetCarriesHeadersAndNoBody) {
  TestServer server;
  server.reply("GET", "/auth", {200, ""});
  HttpClient().request("get", server.url() + "/auth", Headers{{"x-trace", "7"}},
                       Json{{"ignored", true}});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].headers.find("x-trace")->second, "7");
}

TEST(HttpClientTest, OtherMethodTextsSendNothing) {
  TestServer server;
  const HttpClient client;
  for (const char* method : {"GET", "POST", "Get", "put", "delete", ""}) {
    EXPECT_FALSE(client.request(method, server.url() + "/auth")) << method;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, ClosedPortGivesTheFourLineMessage) {
  const std::string authority = "127.0.0.1:" + std::to_string(test::closed_port());
  const std::string detail =
      "ConnectionError: cannot connect to " + authority + ": Connection refused";
  std::exception_ptr cause;
  const std::string text =
      api_error_text([&] { HttpClient().request("get", "http://" + authority + "/auth"); }, &cause);
  EXPECT_EQ(text,
            "Unexpected error communicating with Tavrin.Please start Tavrin and\n"
            "retry.\n"
            "\n"
            "(Network error: " + detail + ")");
  ASSERT_TRUE(cause);
  const std::string report = failure_report(cause);
  EXPECT_TRUE(report.ends_with(": " + detail)) << report;
}

TEST(HttpClientTest, ReadTimeOutCountsAsUnreachable) {
  TestServer server;
  server.reply("GET", "/slow", {200, "{}", "application/json", std::chrono::milliseconds(800)});
  const std::string text =
      api_error_text([&] { HttpClient(0.2).request("get", server.url() + "/slow"); });
  EXPECT_EQ(text,
            "Unexpected error communicating with Tavrin.Please start Tavrin and\n"
            "retry.\n"
            "\n"
            "(Network error: Timeout: no complete reply within 0.2 s)");
}

// The unreachable headline, then `detail` as the network error.
std::string unreachable_message(const std::string& detail) {
  return "Unexpected error communicating with Tavrin.Please start Tavrin and\n"
         "retry.\n"
         "\n"
         "(Network error: " +
         detail + ")";
}

TEST(HttpClientTest, AReplyTricklingInIsGivenUpAtTheRequestsDeadline) {
  // Each byte comes well within the deadline of the one before: only a
  // bound on the whole request ends the wait before the server stops.
  test::RawServer server([](test::RawServer& self, int socket) {
    for (const char byte : std::string("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n") +
                               std::string(100000, ' ')) {
      if (!self.send_all(socket, std::string_view(&byte, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  HttpOptions options;
  options.timeout_seconds = 1;
  EXPECT_EQ(api_error_text([&] { HttpClient(options).request("get", server.url() + "/auth"); }),
            unreachable_message("Timeout: no complete reply within 1 s"));
}

TEST(HttpClientTest, RepliesOfEveryFramingAreReadWhole) {
  struct Case {
    const char* label;
    std::string reply;  // everything the server sends before it closes
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"chunked, sent a byte at a time",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\n{\"a\"\r\n3\r\n: 1\r\n1\r\n}\r\n0\r\n\r\n",
       200, R"({"a": 1})"},
      {"ended by the close", "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\nno such thing",
       404, "no such thing"},
      {"after an interim reply",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", 201,
       "{}"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::RawServer server([&c](test::RawServer& self, int socket) {
      for (const char byte : c.reply) {
        if (!self.send_all(socket, std::string_view(&byte, 1))) return;
      }
    });
    const auto reply = HttpClient().request("get", server.url() + "/auth");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_TRUE(reply->complete);
  }
}

TEST(HttpClientTest, BrokenRepliesAreFailuresOfTheirKind) {
  struct Case {
    const char* label;
    std::string reply;  // everything the server sends before it closes
    std::string message;
  };
  const Case cases[] = {
      {"nothing", "",
       unreachable_message("ConnectionError: the agent closed the connection without a reply")},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}",
       unreachable_message(
           "ConnectionError: the agent closed the connection before its reply ended")},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n",
       "Unexpected error communicating with Tavrin.\n\n(Network error: ProtocolError: the reply "
       "cannot be read: invalid constant string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::RawServer server(
        [&c](test::RawServer& self, int socket) { self.send_all(socket, c.reply); });
    EXPECT_EQ(api_error_text([&] { HttpClient().request("get", server.url() + "/auth"); }),
              c.message);
  }
}

TEST(HttpClientTest, AnEndlessHeaderSectionIsGivenUpAtItsBound) {
  struct Case {
    const char* label;
    std::string line;  // sent again and again after the status line
  };
  const std::string bound_detail =
      "HeaderLimit: the reply's header section is longer than 100 lines or 65536 bytes";
  for (const Case& c : {Case{"short lines", "X-Filler: 1\r\n"},
                        Case{"long lines", "X-Filler: " + std::string(8000, 'a') + "\r\n"},
                        Case{"one endless line", "X-Filler: " + std::string(4096, 'a')}}) {
    SCOPED_TRACE(c.label);
    test::RawServer server([&c](test::RawServer& self, int socket) {
      if (!self.send_all(socket, "HTTP/1.1 200 OK\r\n")) return;
      while (self.send_all(socket, c.line)) {
      }
    });
    EXPECT_EQ(api_error_text([&] { HttpClient().request("get", server.url() + "/auth"); }),
              unreachable_message(bound_detail));
    // What the server got into the connection before the client hung up
    // bounds what the client can have held.
    EXPECT_LT(server.bytes_sent(), std::size_t{16} << 20);
  }
}

TEST(HttpClientTest, EveryRequestNamesTheToolAsItsUserAgent) {
  TestServer server;
  const HttpClient client;
  client.request("get", server.url() + "/auth");
  client.request("post", server.url() + "/auth", Headers{{"content-type", "application/json"}},
                 Json::object());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.count("User-Agent"), 1u);
    EXPECT_EQ(request.headers.find("User-Agent")->second, "quillbarrow-cli/0.37.0");
  }
}

TEST(HttpClientTest, MalformedAddressGivesTheGeneralHeadline) {
  struct Case {
    const char* url;
    const char* detail;
  };
  for (const Case& c : {
           Case{"127.0.0.1:8090/auth",
                "InvalidURL: Invalid URL '127.0.0.1:8090/auth': no scheme supplied"},
           Case{"ftp://127.0.0.1/auth",
                "InvalidURL: Invalid URL 'ftp://127.0.0.1/auth': unsupported scheme 'ftp'"},
           Case{"http://:8090/auth",
                "InvalidURL: Invalid URL 'http://:8090/auth': no host supplied"},
           Case{"http://127.0.0.1:99999",
                "InvalidURL: Invalid URL 'http://127.0.0.1:99999': invalid port '99999'"},
       }) {
    EXPECT_EQ(api_error_text([&] { HttpClient().request("get", c.url); }),
              std::string("Unexpected error communicating with Tavrin.\n\n(Network error: ") +
                  c.detail + ")");
  }
}

TEST(HttpClientTest, AnOverlongBodyIsCutAndCannotBeReadAsJson) {
  TestServer server;
  // Valid JSON either way: only the length decides.
  const std::string fitting = "[" + std::string(MAX_REPLY_BODY_BYTES - 2, ' ') + "]";
  const std::string overlong = "[" + std::string(MAX_REPLY_BODY_BYTES, ' ') + "]";
  server.reply("GET", "/fitting", {200, fitting});
  server.reply("POST", "/overlong", {201, overlong});

  const auto whole = HttpClient().request("get", server.url() + "/fitting");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->complete);
  EXPECT_EQ(whole->body.size(), MAX_REPLY_BODY_BYTES);
  EXPECT_EQ(whole->json(), Json::array());

  // The status still counts; the body stops at the limit.
  const auto cut =
      HttpClient().request("post", server.url() + "/overlong", std::nullopt, Json::object());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 201);
  EXPECT_FALSE(cut->complete);
  EXPECT_EQ(cut->body, overlong.substr(0, MAX_REPLY_BODY_BYTES));
  EXPECT_THROW(cut->json(), std::length_error);
}

TEST(HttpClientTest, FailureOutsideTheHttpLayerNamesItsKindAndText) {
  TestServer server;
  std::exception_ptr cause;
  // A text that is not UTF-8 cannot be written as JSON.
  const std::string text = api_error_text(
      [&] {
        HttpClient().request("post", server.url() + "/upload", std::nullopt,
                             Json{{"name", "\xff"}});
      },
      &cause);
  const std::string prefix = "Unexpected error communicating with Tavrin.\n\n(Network error: A ";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_NE(text.find("type_error was raised with error message [json.exception.type_error.316]"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), ')');
  EXPECT_TRUE(server.requests().empty());
  EXPECT_NO_THROW(try { std::rethrow_exception(cause); } catch (const Json::type_error&){});
}

TEST(HttpClientTest, ReplyJsonRefusesTextThatIsNotJsonAndNumbersTooLarge) {
  const auto json_of = [](const std::string& body) { return HttpReply{200, body}.json(); };
  EXPECT_EQ(json_of(R"({"data": [1, "a"]})"), Json::parse(R"({"data": [1, "a"]})"));
  EXPECT_THROW(json_of(R"({"data": )"), Json::parse_error);
  EXPECT_THROW(json_of(""), Json::parse_error);
  // Found by fuzzing: well-formed JSON text whose number overflows a double.
  EXPECT_THROW(json_of(R"({"errors": [{"message": 8e999}]})"), Json::out_of_range);
  // Nested past the depth bound, however deep, is refused as unreadable.
  for (const std::size_t depth : {MAX_JSON_DEPTH + 1, std::size_t{100000}}) {
    EXPECT_THROW(json_of(R"({"ignored": )" + std::string(depth, '[') + std::string(depth, ']') +
                         "}"),
                 Json::parse_error)
        << depth;
  }
}

TEST(HttpClientTest, SendTakesAMethodAndAFinishedBody) {
  TestServer server;
  server.reply("POST", "/machines", {200, "{}"});
  server.reply("GET", "/auth", {200, ""});
  const HttpClient client;
  EXPECT_EQ(client.send(HttpMethod::POST, server.url() + "/machines",
                        Headers{{"content-type", "application/json"}}, R"({"a": 1})")
                .status,
            200);
  // A GET carries no body, whatever it is given.
  EXPECT_EQ(client.send(HttpMethod::GET, server.url() + "/auth", {}, "ignored").status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"a": 1})");
  EXPECT_EQ(requests[1].body, "");
}

TEST(HttpClientTest, AddressesAreReadAsUrlsAreAndShownWithoutTheirSecrets) {
  TestServer server;
  server.reply("GET", "/auth", {200, ""});
  const std::string authority = server.url().substr(7);
  // Schemes are case-insensitive; a user part is accepted and not sent.
  for (const std::string& url : {"HTTP://" + authority + "/auth", "Http://" + authority + "/auth",
                                 "http://quill:s3cret@" + authority + "/auth"}) {
    EXPECT_EQ(HttpClient().send(HttpMethod::GET, url).status, 200) << url;
  }
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.headers.find("Host")->second, authority);
    EXPECT_EQ(request.headers.count("Authorization"), 0u);
  }

  struct Case {
    std::string url;
    std::string detail;
  };
  const Case cases[] = {
      {"ftp://quill:s3cret@127.0.0.1/auth",
       "InvalidURL: Invalid URL 'ftp://quill:***@127.0.0.1/auth': unsupported scheme 'ftp'"},
      {"http://quill:s3cret@127.0.0.1:99999/auth",
       "InvalidURL: Invalid URL 'http://quill:***@127.0.0.1:99999/auth': invalid port '99999'"},
      {"http://127.0.0.1:8090/a\r\nb",
       "InvalidURL: Invalid URL 'http://127.0.0.1:8090/a\\r\\nb': the path holds a space or a "
       "control character"},
      {"http://127.0.0.1\x1b[2J:8090/auth",
       "InvalidURL: Invalid URL 'http://127.0.0.1\\x1b[2J:8090/auth': the host holds a space or "
       "a control character"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_error_text([&] { HttpClient().send(HttpMethod::GET, c.url); }),
              "Unexpected error communicating with Tavrin.\n\n(Network error: " + c.detail + ")");
  }
  EXPECT_EQ(shown_url("http://a:b@h:1/p"), "http://a:***@h:1/p");
  EXPECT_EQ(shown_url("http://a@h/p?x=@y"), "http://a@h/p?x=@y");
  EXPECT_EQ(shown_url("http://h/p"), "http://h/p");
}

TEST(HttpClientTest, ASlowRequestIsToldOfOnceWhileItGoesOnWaiting) {
  TestServer server;
  server.reply("GET", "/slow", {200, "{}", "application/json", std::chrono::milliseconds(400)});
  server.reply("GET", "/fast", {200, "{}"});
  std::vector<std::string> told;
  HttpOptions options;
  options.slow_request_seconds = 0.05;
  options.on_slow_request = [&told](const SlowRequest& request) {
    told.push_back((request.method == HttpMethod::GET ? "GET " : "POST ") +
                   std::string(request.path) + " " + std::to_string(request.timeout_seconds));
  };
  const HttpClient client(options);
  EXPECT_EQ(client.send(HttpMethod::GET, server.url() + "/slow?x=1").status, 200);
  EXPECT_EQ(told, std::vector<std::string>{"GET /slow?x=1 80.000000"});
  EXPECT_EQ(client.send(HttpMethod::GET, server.url() + "/fast").status, 200);
  EXPECT_EQ(told.size(), 1u);
}

}  // namespace
}  // namespace quillbarrow
