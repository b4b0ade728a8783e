#pragma once
// The agent's address: reading an "http://" URL into where a request goes.

#include <string>

namespace quillbarrow {

// Where a request goes, taken from its URL.
struct Target {
  std::string host;       // without the brackets of an IPv6 address
  std::string port;       // "80" when the URL names none
  std::string authority;  // host and port as the URL gives them, for the Host field
  std::string path;       // path and query, "/" when the URL has none
};

// Reads "http://host[:port][/path][?query][#fragment]"; throws
// RequestFailure "InvalidURL" for anything else rather than guess at it.
Target parse_url(const std::string& url);

}  // namespace quillbarrow
