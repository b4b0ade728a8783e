#include "quillbarrow/cli/platform.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "quillbarrow/errors.hpp"

namespace quillbarrow::cli {

std::string os_description() {
  struct utsname name {};
  if (uname(&name) != 0) return "--";
  return std::string(name.sysname) + "-" + name.release + "-" + name.machine;
}

std::string file_last_updated_text(double seconds) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  std::replace(text.begin(), text.end(), '.', '-');
  return text;
}

}  // namespace quillbarrow::cli
