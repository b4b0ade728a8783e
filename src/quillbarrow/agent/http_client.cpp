// Failure translation: every failure of a request is caught in one place and
// turned into an APIError whose text has a headline, wrapped to 70 columns,
// and a "(Network error: ...)" detail line. Failures on the way are first
// thrown as a RequestFailure and translated inside its catch block, so the
// APIError keeps that failure as its cause. Failures meaning "the agent is
// not there" (refused or failed connection, time-out, broken read or write,
// a reply that breaks off, a header section past its bounds) get the
// headline asking the user to start the agent.
//
// A request is plain HTTP/1.1 over one socket (socket_posix), closed after
// the reply, which reply_reader reads. The agent speaks plain HTTP on the
// loopback address, so no TLS library is loaded: loading one would cost
// every run more memory than the rest of the tool and a good part of its
// start-up time. What a hostile or broken agent can cost is bounded: one
// deadline for the whole request (a reply trickling in one byte at a time
// is given up), a header section counted as it arrives, and a body that
// stops at MAX_REPLY_BODY_BYTES: the status stays usable (an operation that
// does not read the body still works), while reading the cut body as JSON
// fails.

#include "quillbarrow/agent/http_client.hpp"

#include "quillbarrow/agent/reply_reader.hpp"
#include "quillbarrow/agent/request_failure.hpp"
#include "quillbarrow/agent/socket_posix.hpp"
#include "quillbarrow/agent/url.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/text.hpp"
#include "quillbarrow/version.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillbarrow {

namespace {

constexpr std::string_view UNREACHABLE_HEADLINE =
    "Unexpected error communicating with Tavrin.Please start Tavrin and retry.";
constexpr std::string_view GENERAL_HEADLINE = "Unexpected error communicating with Tavrin.";
constexpr std::size_t WRAP_WIDTH = 70;

// Greedy fill: each line takes as many whole words as fit in `width`.
std::string wrap(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t line_length = 0;
  std::size_t pos = 0;
  constexpr std::string_view SPACES = " \t\n\r\f\v";
  while (true) {
    const std::size_t begin = text.find_first_not_of(SPACES, pos);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of(SPACES, begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(begin, end - begin);
    if (line_length == 0) {
      out += word;
      line_length = word.size();
    } else if (line_length + 1 + word.size() <= width) {
      out += ' ';
      out += word;
      line_length += 1 + word.size();
    } else {
      out += '\n';
      out += word;
      line_length = word.size();
    }
    pos = end;
  }
  return out;
}

[[noreturn]] void throw_api_error(std::string_view headline, const std::string& detail) {
  throw APIError(wrap(headline, WRAP_WIDTH) + "\n\n(Network error: " + detail + ")");
}

} // namespace

Json HttpReply::json() const {
  if (!complete) {
    throw std::length_error("the reply's body is longer than " +
                            std::to_string(MAX_REPLY_BODY_BYTES) + " bytes");
  }
  return parse_json(body);
}

std::string user_agent() { return std::string("quillbarrow-cli/") + VERSION; }

HttpClient::HttpClient(double timeout_seconds) { options_.timeout_seconds = timeout_seconds; }

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

namespace {

std::string_view method_name(HttpMethod method) {
  return method == HttpMethod::POST ? "POST" : "GET";
}

// The request's head: its line, the fields the tool always sends, then
// `headers`, which may not hold a line break.
std::string request_head(HttpMethod method, const Target& target, std::size_t body_size,
                         const Headers& headers) {
  std::string head =
      concat({method_name(method), " ", target.path, " HTTP/1.1\r\nHost: ", target.authority,
              "\r\nUser-Agent: ", user_agent(), "\r\nAccept: */*\r\n"});
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      throw RequestFailure("InvalidHeader", "a header field holds a line break or a colon", false);
    }
    head += concat({name, ": ", value, "\r\n"});
  }
  if (method == HttpMethod::POST)
    head += concat({"Content-Length: ", std::to_string(body_size), "\r\n"});
  head += "Connection: close\r\n\r\n";
  return head;
}

RequestClock::time_point after(RequestClock::time_point start, double seconds) {
  return start + std::chrono::duration_cast<RequestClock::duration>(
                     std::chrono::duration<double>(std::clamp(seconds, 0.001, 1e9)));
}

} // namespace

void HttpClient::raise_request_failure() {
  try {
    throw;
  } catch (const RequestFailure& failure) {
    throw_api_error(failure.unreachable() ? UNREACHABLE_HEADLINE : GENERAL_HEADLINE,
                    failure.what());
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    std::string text;
    try {
      throw;
    } catch (const std::exception& error) {
      text = error.what();
    } catch (...) {
    }
    throw_api_error(GENERAL_HEADLINE, "A " + failure_kind(failure) + " was raised" +
                                          (text.empty() ? std::string(" with no error message")
                                                        : " with error message " + text));
  }
}

HttpReply HttpClient::send(HttpMethod method, const std::string& url, const Headers& headers,
                           std::string_view body) const {
  try {
    const Target target = parse_url(url);
    if (method == HttpMethod::GET) body = {};
    const std::string head = request_head(method, target, body.size(), headers);
    const RequestClock::time_point start = RequestClock::now();
    RequestWaits waits{after(start, options_.timeout_seconds), options_.timeout_seconds,
                       after(start, options_.slow_request_seconds), nullptr};
    if (options_.on_slow_request) {
      waits.notice = [this, method, &target] {
        options_.on_slow_request({method, target.path, options_.timeout_seconds});
      };
    }
    Connection connection(target, std::move(waits));
    connection.send_all(head, body);
    return read_reply(
        [&connection](char* buffer, std::size_t size) { return connection.receive(buffer, size); },
        options_);
  } catch (...) {
    raise_request_failure();
  }
}

std::optional<HttpReply> HttpClient::request(std::string_view method, const std::string& url,
                                             const std::optional<Headers>& headers,
                                             const std::optional<Json>& post_data) const {
  const Headers fields = headers.value_or(Headers{});
  if (method == "get") return send(HttpMethod::GET, url, fields);
  if (method != "post") return std::nullopt;
  std::string body;
  try {
    body = post_data ? to_json_text(*post_data) : std::string("null");
  } catch (...) {
    raise_request_failure();
  }
  return send(HttpMethod::POST, url, fields, body);
}

} // namespace quillbarrow
