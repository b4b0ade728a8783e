// Failure translation: every failure of a request is caught in one place and
// turned into an APIError whose text has a headline, wrapped to 70 columns,
// and a "(Network error: ...)" detail line. Failures that the HTTP library
// reports are first thrown as an internal RequestFailure and translated
// inside its catch block, so the APIError keeps that failure as its cause.
// Failures meaning "the agent is not there" (refused or failed connection,
// time-out, broken read or write, a header section past its bounds) get the
// headline asking the user to start the agent.
//
// libcurl carries the requests because it bounds what a hostile or broken
// agent can cost: one time-out for the whole request (a reply trickling in
// one byte at a time is given up), and callbacks that see each header line
// and each body piece as it arrives, so the header section is counted and
// the body stops at MAX_REPLY_BODY_BYTES: the status stays usable (an
// operation that does not read the body still works), while reading the cut
// body as JSON fails.

#include "quillbarrow/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/version.hpp"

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

// The names of the library's failures that the tool tells apart; any other
// is named by its number.
std::string failure_name(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return "CURLE_COULDNT_CONNECT";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "CURLE_COULDNT_RESOLVE_HOST";
    case CURLE_OPERATION_TIMEDOUT:
      return "CURLE_OPERATION_TIMEDOUT";
    case CURLE_SEND_ERROR:
      return "CURLE_SEND_ERROR";
    case CURLE_RECV_ERROR:
      return "CURLE_RECV_ERROR";
    case CURLE_GOT_NOTHING:
      return "CURLE_GOT_NOTHING";
    case CURLE_PARTIAL_FILE:
      return "CURLE_PARTIAL_FILE";
    default:
      return "CURLcode " + std::to_string(static_cast<int>(code));
  }
}

// Refused or failed connection, time-out, and a reply that breaks off all
// mean the agent is not there to answer.
[[noreturn]] void throw_library_failure(CURLcode code) {
  const bool unreachable = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR ||
                           code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
                           code == CURLE_PARTIAL_FILE;
  throw RequestFailure(failure_name(code), curl_easy_strerror(code), unreachable);
}

[[noreturn]] void throw_invalid_url(const std::string& url, const std::string& why) {
  throw RequestFailure("InvalidURL", "Invalid URL '" + url + "': " + why, false);
}

// Accepts "http://host[:port][/path]" (or https); throws RequestFailure for
// anything else, since the library would quietly guess at it.
void check_url(const std::string& url) {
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

Json HttpReply::json() const {
  if (!complete) {
    throw std::length_error("the reply's body is longer than " +
                            std::to_string(MAX_REPLY_BODY_BYTES) + " bytes");
  }
  return parse_json(body);
}

std::string user_agent() { return std::string("quillbarrow-cli/") + VERSION; }

HttpClient::HttpClient(double timeout_seconds) { options_.timeout_seconds = timeout_seconds; }

HttpClient::HttpClient(HttpOptions options) : options_(options) {}

namespace {

// What the callbacks of one transfer gather.
struct Transfer {
  const HttpOptions& options;
  HttpReply reply;
  std::size_t header_lines = 0;
  std::size_t header_bytes = 0;
  bool header_overflow = false;
  // The header block being read belongs to an interim (1xx) reply.
  bool interim = false;
  // The final reply's header section has ended.
  bool headers_done = false;
};

// Counts each header line; a return other than `count` ends the transfer,
// which curl reports as a write error.
std::size_t on_header(char* data, std::size_t /*size*/, std::size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, count);
  if (line.starts_with("HTTP/")) {
    const std::size_t code = line.find(' ');
    transfer.interim = code != std::string_view::npos && line.substr(code + 1).starts_with('1');
  } else if (line == "\r\n" || line == "\n") {
    transfer.headers_done = !transfer.interim;
  }
  ++transfer.header_lines;
  transfer.header_bytes += count;
  if (transfer.header_lines > transfer.options.max_header_lines ||
      transfer.header_bytes > transfer.options.max_header_bytes) {
    transfer.header_overflow = true;
    return 0;
  }
  return count;
}

std::size_t on_body(char* data, std::size_t /*size*/, std::size_t count, void* user) {
  HttpReply& reply = static_cast<Transfer*>(user)->reply;
  const std::size_t room = MAX_REPLY_BODY_BYTES - reply.body.size();
  reply.body.append(data, std::min(count, room));
  if (count <= room) return count;
  reply.complete = false;
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void check(CURLcode code) {
  if (code != CURLE_OK) throw_library_failure(code);
}

void append(HeaderList& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (longer == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(longer);
}

bool is_content_type(const std::string& name) {
  constexpr std::string_view CONTENT_TYPE = "content-type";
  return std::equal(
      name.begin(), name.end(), CONTENT_TYPE.begin(), CONTENT_TYPE.end(),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

std::optional<HttpReply> HttpClient::request(std::string_view method, const std::string& url,
                                             const std::optional<Headers>& headers,
                                             const std::optional<Json>& post_data) const {
  if (method == "get") return send(url, headers, nullptr);
  if (method != "post") return std::nullopt;
  return post(url, headers, [&post_data] {
    return post_data ? to_json_text(*post_data) : std::string("null");
  });
}

HttpReply HttpClient::post(const std::string& url, const std::optional<Headers>& headers,
                           const std::function<std::string()>& body_text) const {
  return send(url, headers, &body_text);
}

HttpReply HttpClient::send(const std::string& url, const std::optional<Headers>& headers,
                           const std::function<std::string()>* body_text) const {
  const bool is_post = body_text != nullptr;
  try {
    check_url(url);
    const std::string body = is_post ? (*body_text)() : std::string();

    HeaderList fields;
    bool has_content_type = false;
    if (headers) {
      for (const auto& [name, value] : *headers) {
        append(fields, name + ": " + value);
        has_content_type = has_content_type || is_content_type(name);
      }
    }
    // No form type guessed for a POST body, and no waiting for a
    // "100 Continue" that the agent never sends.
    if (is_post && !has_content_type) append(fields, "Content-Type:");
    append(fields, "Expect:");

    EasyHandle easy(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    CURL* handle = easy.get();
    Transfer transfer{options_, {}};
    const auto timeout_ms = static_cast<long>(
        std::clamp(options_.timeout_seconds * 1000.0, 1.0, static_cast<double>(LONG_MAX)));
    check(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
    check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
    check(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms));
    check(curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent().c_str()));
    check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fields.get()));
    check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header));
    check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
    check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body));
    check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
    if (is_post) {
      check(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size())));
      check(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str()));
    }

    const CURLcode code = curl_easy_perform(handle);
    // libcurl refuses a single header line above its own limit (100 KB) as
    // running out of memory.
    if (transfer.header_overflow || (code == CURLE_OUT_OF_MEMORY && !transfer.headers_done)) {
      throw RequestFailure("HeaderLimit",
                           "the reply's header section is longer than " +
                               std::to_string(options_.max_header_lines) + " lines or " +
                               std::to_string(options_.max_header_bytes) + " bytes",
                           true);
    }
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && !transfer.reply.complete)) {
      throw_library_failure(code);
    }
    long status = 0;
    check(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status));
    transfer.reply.status = static_cast<int>(status);
    return std::move(transfer.reply);
  } catch (...) {
    handle_request_error();
  }
}

}  // namespace quillbarrow
