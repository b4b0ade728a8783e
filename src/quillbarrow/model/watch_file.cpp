/*
 * Builds the parts of a watch file: the pattern for every result below a remote folder, its
 * Windows form, and the one-member JSON entry that maps a pattern to its download folder.
 */
#include "quillbarrow/model/watch_file.hpp"

#include <algorithm>
#include <utility>

namespace quillbarrow {

std::string results_pattern(std::string_view folder) {
  std::string pattern(folder);
  pattern += "/.+";
  return pattern;
}

std::string windows_pattern(std::string_view pattern) {
  std::string result;
  // Reserves one extra byte for each "/" because each becomes two bytes, so "a/b" grows from 3 to
  // 4.
  result.reserve(pattern.size() + static_cast<std::size_t>(std::ranges::count(pattern, '/')));
  for (const char c : pattern) {
    if (c == '/') {
      result += "\\\\";
    } else {
      result += c;
    }
  }
  return result;
}

WatchFile::WatchFile(std::string output_pattern, std::string download_path)
    : output_pattern_(std::move(output_pattern)), download_path_(std::move(download_path)) {}

Json WatchFile::serialize() const {
  Json entry = Json::object();
  entry[output_pattern_] = download_path_;
  return entry;
}

}  // namespace quillbarrow
