#include "quillbarrow/agent/url.hpp"

#include "quillbarrow/agent/request_failure.hpp"

namespace quillbarrow {

namespace {

[[noreturn]] void throw_invalid_url(const std::string& url, const std::string& why) {
  throw RequestFailure("InvalidURL", "Invalid URL '" + url + "': " + why, false);
}

}  // namespace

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

}  // namespace quillbarrow
