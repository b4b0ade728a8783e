// Failure translation: every failure of a request is caught in one place and
// turned into an APIError whose text has a headline, wrapped to 70 columns,
// and a "(Network error: ...)" detail line. Failures that the HTTP library
// reports are first thrown as an internal RequestFailure and translated
// inside its catch block, so the APIError keeps that failure as its cause.
// Failures meaning "the agent is not there" (refused or failed connection,
// time-out, broken read or write) get the headline asking the user to start
// the agent.

#include "quillbarrow/http_client.hpp"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "quillbarrow/errors.hpp"

namespace quillbarrow {

namespace {

constexpr std::string_view UNREACHABLE_HEADLINE =
    "Unexpected error communicating with Tavrin.Please start Tavrin and retry.";
constexpr std::string_view GENERAL_HEADLINE = "Unexpected error communicating with Tavrin.";
constexpr std::size_t WRAP_WIDTH = 70;

// A failure that the HTTP layer reported for one request.
class RequestFailure : public std::runtime_error {
 public:
  RequestFailure(std::string type_name, const std::string& text, bool unreachable)
      : std::runtime_error(type_name + ": " + text), unreachable_(unreachable) {}
  // True when the agent could not be reached or stopped answering.
  bool unreachable() const noexcept { return unreachable_; }

 private:
  bool unreachable_;
};

// A short description of each library failure. The library's own to_string
// gives only the enumerator's name, which goes into the type name instead.
std::string describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Success:
      return "Success (no error)";
    case httplib::Error::Unknown:
      return "Unknown";
    case httplib::Error::Connection:
      return "Could not establish connection";
    case httplib::Error::BindIPAddress:
      return "Failed to bind IP address";
    case httplib::Error::Read:
      return "Failed to read connection";
    case httplib::Error::Write:
      return "Failed to write connection";
    case httplib::Error::ExceedRedirectCount:
      return "Maximum redirect count exceeded";
    case httplib::Error::Canceled:
      return "Connection handling canceled";
    case httplib::Error::SSLConnection:
      return "SSL connection failed";
    case httplib::Error::SSLLoadingCerts:
      return "SSL certificate loading failed";
    case httplib::Error::SSLServerVerification:
      return "SSL server verification failed";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
      return "Unsupported HTTP multipart boundary characters";
    case httplib::Error::Compression:
      return "Compression failed";
    case httplib::Error::ConnectionTimeout:
      return "Connection timed out";
  }
  return "Invalid";
}

[[noreturn]] void throw_library_failure(httplib::Error error) {
  const bool unreachable = error == httplib::Error::Connection ||
                           error == httplib::Error::ConnectionTimeout ||
                           error == httplib::Error::Read || error == httplib::Error::Write;
  throw RequestFailure("httplib::Error::" + httplib::to_string(error), describe(error),
                       unreachable);
}

// A URL split into the part that picks the server and the request target.
struct SplitUrl {
  std::string scheme_host_port;
  std::string target;
};

[[noreturn]] void throw_invalid_url(const std::string& url, const std::string& why) {
  throw RequestFailure("InvalidURL", "Invalid URL '" + url + "': " + why, false);
}

// Splits "http://host[:port][/path]" (or https); throws RequestFailure for
// anything else, since the library would quietly guess at it.
SplitUrl split_url(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) throw_invalid_url(url, "no scheme supplied");
  const std::string scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") {
    throw_invalid_url(url, "unsupported scheme '" + scheme + "'");
  }
  const std::size_t authority_begin = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority_begin);
  if (authority_end == std::string::npos) authority_end = url.size();
  const std::string authority = url.substr(authority_begin, authority_end - authority_begin);

  std::size_t host_end = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    host_end = authority.find(']');
    if (host_end == std::string::npos) throw_invalid_url(url, "unclosed '['");
    ++host_end;
  } else {
    host_end = authority.find(':');
    if (host_end == std::string::npos) host_end = authority.size();
  }
  if (host_end == 0 || (authority.front() == '[' && host_end <= 2)) {
    throw_invalid_url(url, "no host supplied");
  }
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') throw_invalid_url(url, "unexpected text after the host");
    const std::string port = authority.substr(host_end + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) == 0 ||
        std::stoi(port) > 65535) {
      throw_invalid_url(url, "invalid port '" + port + "'");
    }
  }
  std::string target = url.substr(authority_end);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  return {scheme + "://" + authority, target};
}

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

// Translates the failure being handled; call only inside a catch block.
[[noreturn]] void handle_request_error() {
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

}  // namespace

Json HttpReply::json() const { return Json::parse(body); }

HttpClient::HttpClient(double timeout_seconds) : timeout_seconds_(timeout_seconds) {}

std::optional<HttpReply> HttpClient::request(std::string_view method, const std::string& url,
                                             const std::optional<Headers>& headers,
                                             const std::optional<Json>& post_data) const {
  const bool is_get = method == "get";
  const bool is_post = method == "post";
  if (!is_get && !is_post) return std::nullopt;
  try {
    const SplitUrl split = split_url(url);
    httplib::Headers fields;
    if (headers) {
      for (const auto& [name, value] : *headers) fields.emplace(name, value);
    }
    httplib::Client client(split.scheme_host_port);
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(timeout_seconds_));
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);

    httplib::Result result =
        is_get ? client.Get(split.target, fields)
               : client.Post(split.target, fields,
                             post_data ? to_json_text(*post_data) : std::string("null"),
                             std::string());
    if (!result) throw_library_failure(result.error());
    return HttpReply{result->status, result->body};
  } catch (...) {
    handle_request_error();
  }
}

}  // namespace quillbarrow
