#pragma once
// The agent's address: reading an "http://" URL into where a request goes,
// and showing a URL in a message without its password or raw control
// characters.

#include <string>
#include <string_view>

namespace quillbarrow {

// Where a request goes, taken from its URL.
struct Target {
  std::string host;      // without the brackets of an IPv6 address
  std::string port;      // "80" when the URL names none
  std::string authority; // host and port as the URL gives them, for the Host field
  std::string path;      // path and query, "/" when the URL has none
};

// Reads "http://[user[:password]@]host[:port][/path][?query][#fragment]",
// the scheme in any letter case. A user and password are accepted and not
// sent: the agent asks for no login over HTTP. Throws RequestFailure
// "InvalidURL" for anything else rather than guess at it, showing the URL
// as shown_url does.
Target parse_url(const std::string& url);

// `url` as a message shows it: the password of its user part replaced by
// "***" ("http://user:***@host"), control characters escaped.
std::string shown_url(std::string_view url);

} // namespace quillbarrow
