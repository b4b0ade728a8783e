// Failure translation: every failure of a request is caught in one place and
// turned into an APIError whose text has a headline, wrapped to 70 columns,
// and a "(Network error: ...)" detail line. Failures on the way are first
// thrown as an internal RequestFailure and translated inside its catch
// block, so the APIError keeps that failure as its cause. Failures meaning
// "the agent is not there" (refused or failed connection, time-out, broken
// read or write, a reply that breaks off, a header section past its bounds)
// get the headline asking the user to start the agent.
//
// A request is plain HTTP/1.1 over one socket, closed after the reply; the
// reply is read by libhttp-parser (status line, header fields, and a body
// sized by its length, sent in chunks, or ended by the close). The agent
// speaks plain HTTP on the loopback address, so no TLS library is loaded:
// loading one would cost every run more memory than the rest of the tool
// and a good part of its start-up time. What a hostile or broken agent can
// cost is bounded here: one deadline for the whole request (a reply
// trickling in one byte at a time is given up), a header section counted as
// it arrives, and a body that stops at MAX_REPLY_BODY_BYTES: the status stays
// usable (an operation that does not read the body still works), while
// reading the cut body as JSON fails.

#include "quillbarrow/agent/http_client.hpp"

#include <http_parser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/text.hpp"
#include "quillbarrow/version.hpp"

namespace quillbarrow {

namespace {

constexpr std::string_view UNREACHABLE_HEADLINE =
    "Unexpected error communicating with Tavrin.Please start Tavrin and retry.";
constexpr std::string_view GENERAL_HEADLINE = "Unexpected error communicating with Tavrin.";
constexpr std::size_t WRAP_WIDTH = 70;

// A failure of one request on its way.
class RequestFailure : public std::runtime_error {
 public:
  RequestFailure(std::string type_name, const std::string& text, bool unreachable)
      : std::runtime_error(type_name + ": " + text), unreachable_(unreachable) {}
  // True when the agent could not be reached or stopped answering.
  bool unreachable() const noexcept { return unreachable_; }

 private:
  bool unreachable_;
};

// The agent could not be reached, or the connection broke: `what` and the
// system's text for `error`.
[[noreturn]] void throw_connection_failure(const std::string& what, int error) {
  throw RequestFailure("ConnectionError", what + ": " + errno_text(error), true);
}

[[noreturn]] void throw_invalid_url(const std::string& url, const std::string& why) {
  throw RequestFailure("InvalidURL", "Invalid URL '" + url + "': " + why, false);
}

// Where a request goes, taken from its URL.
struct Target {
  std::string host;       // without the brackets of an IPv6 address
  std::string port;       // "80" when the URL names none
  std::string authority;  // host and port as the URL gives them, for the Host field
  std::string path;       // path and query, "/" when the URL has none
};

// Accepts "http://host[:port][/path][?query][#fragment]"; throws
// RequestFailure for anything else rather than guess at it.
Target parse_url(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) throw_invalid_url(url, "no scheme supplied");
  const std::string scheme = url.substr(0, scheme_end);
  if (scheme != "http") throw_invalid_url(url, "unsupported scheme '" + scheme + "'");
  const std::size_t authority_begin = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority_begin);
  if (authority_end == std::string::npos) authority_end = url.size();
  Target target;
  target.authority = url.substr(authority_begin, authority_end - authority_begin);
  const std::string& authority = target.authority;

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
  target.host = authority.front() == '[' ? authority.substr(1, host_end - 2)
                                         : authority.substr(0, host_end);
  target.port = "80";
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') throw_invalid_url(url, "unexpected text after the host");
    const std::string port = authority.substr(host_end + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) == 0 ||
        std::stoi(port) > 65535) {
      throw_invalid_url(url, "invalid port '" + port + "'");
    }
    target.port = port;
  }
  const std::size_t fragment = url.find('#', authority_end);
  target.path = url.substr(authority_end, fragment == std::string::npos
                                              ? std::string::npos
                                              : fragment - authority_end);
  if (!target.path.starts_with('/')) target.path.insert(0, "/");
  for (const char c : target.path) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') {
      throw_invalid_url(url, "the path holds a space or a control character");
    }
  }
  return target;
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

using Clock = std::chrono::steady_clock;

// One connected socket whose every wait ends at the request's deadline.
class Connection {
 public:
  Connection(const Target& target, Clock::time_point deadline, double timeout_seconds)
      : deadline_(deadline), timeout_seconds_(timeout_seconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
    if (resolved != 0) {
      throw RequestFailure("ConnectionError",
                           "cannot resolve host '" + target.host + "': " +
                               (resolved == EAI_SYSTEM ? errno_text(errno)
                                                       : gai_strerror(resolved)),
                           true);
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    int error = ECONNREFUSED;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      error = connect_to(*address);
      if (error == 0) return;
    }
    throw_connection_failure("cannot connect to " + target.authority, error);
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends every byte of `parts`, in order.
  void send_all(std::array<iovec, 2> parts) {
    std::size_t first = 0;
    while (first < parts.size()) {
      if (parts[first].iov_len == 0) {
        ++first;
        continue;
      }
      msghdr message{};
      message.msg_iov = &parts[first];
      message.msg_iovlen = parts.size() - first;
      const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          throw_connection_failure("sending the request failed", errno);
        }
        wait(POLLOUT);
        continue;
      }
      auto left = static_cast<std::size_t>(sent);
      while (left > 0) {
        const std::size_t taken = std::min(left, parts[first].iov_len);
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + taken;
        parts[first].iov_len -= taken;
        left -= taken;
        if (parts[first].iov_len == 0) ++first;
      }
    }
  }

  // Reads what has arrived into `buffer`, waiting for it; 0 when the agent
  // has closed the connection.
  std::size_t receive(char* buffer, std::size_t size) {
    while (true) {
      const ssize_t got = ::recv(fd_, buffer, size, 0);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw_connection_failure("reading the reply failed", errno);
      }
      wait(POLLIN);
    }
  }

 private:
  // Connects a new socket to `address`: 0, or the errno of the failure.
  int connect_to(const addrinfo& address) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address.ai_protocol);
    if (fd_ < 0) return errno;
    // The request leaves in one write: nothing is held back waiting for an
    // acknowledgement.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd_, address.ai_addr, address.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    wait(POLLOUT);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }

  // Waits until the socket is ready for `events`; throws at the deadline.
  void wait(short events) {
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) throw_timeout();
      pollfd entry{fd_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                             left.count(), std::numeric_limits<int>::max())));
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) throw_connection_failure("waiting for the agent failed", errno);
    }
  }

  [[noreturn]] void throw_timeout() const {
    std::ostringstream text;
    text << "no complete reply within " << timeout_seconds_ << " s";
    throw RequestFailure("Timeout", text.str(), true);
  }

  int fd_ = -1;
  Clock::time_point deadline_;
  double timeout_seconds_;
};

// What the parser's callbacks gather from one reply.
struct ReplyReader {
  const HttpOptions& options;
  HttpReply reply;
  std::size_t header_lines = 1;  // the status line
  bool in_field = false;
  bool header_overflow = false;
  bool headers_done = false;  // the final reply's header section has ended
  bool done = false;          // the final reply has ended, or its body reached the limit
};

ReplyReader& reader_of(http_parser* parser) { return *static_cast<ReplyReader*>(parser->data); }

int on_header_field(http_parser* parser, const char* /*data*/, std::size_t /*length*/) {
  ReplyReader& reader = reader_of(parser);
  if (!reader.in_field) {
    reader.in_field = true;
    // The empty line that ends the section counts too.
    if (++reader.header_lines + 1 > reader.options.max_header_lines) {
      reader.header_overflow = true;
      return 1;
    }
  }
  return 0;
}

int on_header_value(http_parser* parser, const char* /*data*/, std::size_t /*length*/) {
  reader_of(parser).in_field = false;
  return 0;
}

// Stops the parser at the end of every header section, so that the caller
// can count the section's bytes.
int on_headers_complete(http_parser* parser) {
  ReplyReader& reader = reader_of(parser);
  reader.in_field = false;
  ++reader.header_lines;
  reader.reply.status = static_cast<int>(parser->status_code);
  reader.headers_done = parser->status_code / 100 != 1;
  http_parser_pause(parser, 1);
  return 0;
}

int on_body(http_parser* parser, const char* data, std::size_t length) {
  ReplyReader& reader = reader_of(parser);
  std::string& body = reader.reply.body;
  const std::size_t room = MAX_REPLY_BODY_BYTES - body.size();
  body.append(data, std::min(length, room));
  if (length > room) {
    reader.reply.complete = false;
    reader.done = true;
    http_parser_pause(parser, 1);
  }
  return 0;
}

// An interim (1xx) reply ends with its header section; the final one is
// what the caller waits for.
int on_message_complete(http_parser* parser) {
  ReplyReader& reader = reader_of(parser);
  if (reader.headers_done) {
    reader.done = true;
    http_parser_pause(parser, 1);
  }
  return 0;
}

[[noreturn]] void throw_header_overflow(const HttpOptions& options) {
  throw RequestFailure("HeaderLimit",
                       "the reply's header section is longer than " +
                           std::to_string(options.max_header_lines) + " lines or " +
                           std::to_string(options.max_header_bytes) + " bytes",
                       true);
}

// Reads the reply to the request just sent, within the bounds of `options`.
HttpReply read_reply(Connection& connection, const HttpOptions& options) {
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_header_field = on_header_field;
  settings.on_header_value = on_header_value;
  settings.on_headers_complete = on_headers_complete;
  settings.on_body = on_body;
  settings.on_message_complete = on_message_complete;
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  ReplyReader reader{options, {}};
  parser.data = &reader;

  std::array<char, 64 * 1024> buffer;
  // Bytes of header sections (interim replies' included) until the final
  // one ends.
  std::size_t header_bytes = 0;
  bool received = false;
  while (!reader.done) {
    const std::size_t got = connection.receive(buffer.data(), buffer.size());
    if (got == 0) {
      // Tells the parser that the connection has closed: that ends a body
      // that runs to the close, and nothing else.
      http_parser_execute(&parser, &settings, nullptr, 0);
      if (reader.done) break;
      throw RequestFailure("ConnectionError",
                           received ? "the agent closed the connection before its reply ended"
                                    : "the agent closed the connection without a reply",
                           true);
    }
    received = true;
    std::size_t offset = 0;
    while (offset < got && !reader.done) {
      const bool in_header_section = !reader.headers_done;
      const std::size_t parsed =
          http_parser_execute(&parser, &settings, buffer.data() + offset, got - offset);
      const auto error = HTTP_PARSER_ERRNO(&parser);
      if (reader.header_overflow || error == HPE_HEADER_OVERFLOW) throw_header_overflow(options);
      if (error == HPE_PAUSED) {
        http_parser_pause(&parser, 0);
      } else if (error != HPE_OK) {
        throw RequestFailure(
            "ProtocolError",
            std::string("the reply cannot be read: ") + http_errno_description(error), false);
      }
      if (in_header_section) {
        header_bytes += parsed;
        if (header_bytes > options.max_header_bytes) throw_header_overflow(options);
      }
      offset += parsed;
      // A reply that switches protocols ends the HTTP part here.
      if (parser.upgrade) reader.done = true;
    }
  }
  return std::move(reader.reply);
}

// The request's head: its line, the fields the tool always sends, then
// `headers`, which may not hold a line break.
std::string request_head(const Target& target, bool is_post, std::size_t body_size,
                         const std::optional<Headers>& headers) {
  std::string head = concat({is_post ? "POST " : "GET ", target.path, " HTTP/1.1\r\nHost: ",
                             target.authority, "\r\nUser-Agent: ", user_agent(),
                             "\r\nAccept: */*\r\n"});
  if (headers) {
    for (const auto& [name, value] : *headers) {
      if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        throw RequestFailure("InvalidHeader", "a header field holds a line break or a colon",
                             false);
      }
      head += concat({name, ": ", value, "\r\n"});
    }
  }
  if (is_post) head += concat({"Content-Length: ", std::to_string(body_size), "\r\n"});
  head += "Connection: close\r\n\r\n";
  return head;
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
    const Target target = parse_url(url);
    const std::string body = is_post ? (*body_text)() : std::string();
    const std::string head = request_head(target, is_post, body.size(), headers);
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(options_.timeout_seconds, 0.001, 1e9)));
    Connection connection(target, Clock::now() + timeout, options_.timeout_seconds);
    connection.send_all({iovec{const_cast<char*>(head.data()), head.size()},
                         iovec{const_cast<char*>(body.data()), body.size()}});
    return read_reply(connection, options_);
  } catch (...) {
    handle_request_error();
  }
}

}  // namespace quillbarrow
