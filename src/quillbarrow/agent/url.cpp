#include "quillbarrow/agent/url.hpp"

#include "quillbarrow/agent/request_failure.hpp"
#include "quillbarrow/text/text.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quillbarrow {

namespace {

[[noreturn]] void throw_invalid_url(const std::string& url, const std::string& why) {
  throw RequestFailure("InvalidURL", "Invalid URL '" + shown_url(url) + "': " + why, false);
}

bool is_space_or_control(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

// Where the authority of `url` begins and ends, npos for a URL without
// "://".
std::pair<std::size_t, std::size_t> authority_span(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
  const std::size_t begin = scheme_end + 3;
  const std::size_t end = url.find_first_of("/?#", begin);
  return {begin, end == std::string_view::npos ? url.size() : end};
}

} // namespace

std::string shown_url(std::string_view url) {
  std::string shown(url);
  const auto [begin, end] = authority_span(url);
  if (begin != std::string_view::npos) {
    const std::size_t at = url.substr(begin, end - begin).rfind('@');
    if (at != std::string_view::npos) {
      const std::size_t colon = url.substr(begin, at).find(':');
      if (colon != std::string_view::npos) shown.replace(begin + colon + 1, at - colon - 1, "***");
    }
  }
  return escape_control(shown);
}

Target parse_url(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) throw_invalid_url(url, "no scheme supplied");
  const std::string scheme = ascii_lower(url.substr(0, scheme_end));
  if (scheme != "http") {
    throw_invalid_url(url,
                      "unsupported scheme '" + escape_control(url.substr(0, scheme_end)) + "'");
  }
  const auto [authority_begin, authority_end] = authority_span(url);
  Target target;
  target.authority = url.substr(authority_begin, authority_end - authority_begin);
  // The user part is not sent: the Host field and the connection take what
  // follows it.
  if (const std::size_t at = target.authority.rfind('@'); at != std::string::npos)
    target.authority.erase(0, at + 1);
  const std::string& authority = target.authority;
  if (std::any_of(authority.begin(), authority.end(), is_space_or_control))
    throw_invalid_url(url, "the host holds a space or a control character");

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
  target.host =
      authority.front() == '[' ? authority.substr(1, host_end - 2) : authority.substr(0, host_end);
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
  target.path = url.substr(authority_end, fragment == std::string::npos ? std::string::npos
                                                                        : fragment - authority_end);
  if (!target.path.starts_with('/')) target.path.insert(0, "/");
  if (std::any_of(target.path.begin(), target.path.end(), is_space_or_control))
    throw_invalid_url(url, "the path holds a space or a control character");
  return target;
}

} // namespace quillbarrow
