#include "quillbarrow/files/path_text.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace quillbarrow {

namespace {

// The platform's path separator, and every character that separates path
// components on it.
constexpr char PATH_SEPARATOR = static_cast<char>(std::filesystem::path::preferred_separator);
constexpr std::string_view PATH_SEPARATORS = PATH_SEPARATOR == '/' ? "/" : "/\\";

// Whether lexically_normal leaves `path` as it is: no empty element but a
// leading or trailing one, and no "." or "..". Most asset paths are so.
bool plainly_normal(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    if (element.empty() && start != 0 && end != path.size()) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string normal_text(std::string path) {
  if (plainly_normal(path)) return path;
  return std::filesystem::path(path).lexically_normal().string();
}

std::string joined_path(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  if (PATH_SEPARATORS.find(folder.back()) != std::string_view::npos) return folder + relative;
  return folder + PATH_SEPARATOR + relative;
}

std::string_view folder_of(std::string_view path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return {};
  const std::string_view head = path.substr(0, last + 1);
  if (head.find_first_not_of('/') == std::string_view::npos) return head;
  return head.substr(0, head.find_last_not_of('/') + 1);
}

}  // namespace quillbarrow
