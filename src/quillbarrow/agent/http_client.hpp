#pragma once
// The thin layer between the agent client and the socket: one call sends
// one GET or POST and hands back the reply whatever its status; every
// failure on the way leaves as an APIError telling the user what went wrong.

#include "quillbarrow/text/json_text.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbarrow {

// Request header fields as name and value pairs.
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { GET, POST };

// The most body bytes a reply keeps. The agent's replies are a few KB (its
// catalogue tens of KB); a longer body is a fault, and reading it whole
// would let one reply take the tool's memory and time.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = std::size_t{8} << 20;

// The "User-Agent" every request carries: the tool's name and version.
std::string user_agent();

// One reply of the agent: its status code and its body text.
struct HttpReply {
  int status = 0;
  // The body, or its first MAX_REPLY_BODY_BYTES bytes when `complete` is false.
  std::string body;
  // False when the body was longer than MAX_REPLY_BODY_BYTES and reading
  // stopped there.
  bool complete = true;

  // The body read as JSON (nested at most MAX_JSON_DEPTH deep); throws
  // nlohmann's parse_error when it is not such JSON (nlohmann's out_of_range
  // for a number too large for a double), and std::length_error when the
  // body was not read whole.
  Json json() const;
};

// A request the agent has left unanswered for a while, as told to whoever
// watches the requests (HttpOptions::on_slow_request).
struct SlowRequest {
  HttpMethod method;
  std::string_view path;  // the request's path and query
  double timeout_seconds; // when the request is given up, counted from its start
};

// The bounds of one request. An agent that answers slowly, or whose reply
// never ends, is given up at the first bound it passes.
struct HttpOptions {
  // Bounds the whole request, from connecting to the last body byte.
  double timeout_seconds = 80;
  // Bound the reply's header section, status line and empty line included:
  // the agent's replies carry a handful of short fields.
  std::size_t max_header_lines = 100;
  std::size_t max_header_bytes = std::size_t{64} << 10;
  // Called once for a request still unanswered `slow_request_seconds` after
  // it began, from the same thread, while the request goes on waiting; no
  // call when empty. It must not throw.
  std::function<void(const SlowRequest&)> on_slow_request;
  double slow_request_seconds = 2;
};

// Sends single requests, each bounded by HttpOptions; nothing (connection,
// cookie, header) passes from one request to the next, and no proxy or
// redirect is ever followed.
class HttpClient {
public:
  // A client with the default bounds (80 seconds a request).
  HttpClient() = default;
  // A client whose requests take at most `timeout_seconds` each.
  explicit HttpClient(double timeout_seconds);
  explicit HttpClient(HttpOptions options);

  // Sends `method` to `url` with `headers`, and for a POST `body` as it
  // stands (a GET carries none); returns the reply for every status, its
  // body cut at MAX_REPLY_BODY_BYTES. Throws APIError for every failure while
  // preparing, sending or receiving, keeping that failure as its cause.
  HttpReply send(HttpMethod method, const std::string& url, const Headers& headers = {},
                 std::string_view body = {}) const;

  // Raises the APIError for the failure being handled; call only inside a
  // catch block. This is the one place where a failure on the way to the
  // agent becomes the tool's error: send uses it, and so does the agent
  // client for a request body that cannot be written.
  [[noreturn]] static void raise_request_failure();

  // ------------------------------------------------------------------
  // Kept though the tool does not call it: the documented form of a
  // request, the method as text, which the agent client's contract and its
  // tests are written against.

  // Sends a GET (method "get") or a POST (method "post", body
  // to_json_text(post_data)) to `url` with `headers`, as send does. Any
  // other method text, letter case included, sends nothing and returns
  // nullopt. A body that cannot be written as JSON text is a failure of
  // the request (APIError).
  std::optional<HttpReply> request(std::string_view method, const std::string& url,
                                   const std::optional<Headers>& headers = std::nullopt,
                                   const std::optional<Json>& post_data = std::nullopt) const;

private:
  HttpOptions options_;
};

} // namespace quillbarrow
