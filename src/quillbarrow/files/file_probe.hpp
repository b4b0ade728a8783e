#pragma once
// Looks at many paths on disk for less than a status call each. A scene or
// a long file list names thousands of files in a few hundred folders: a
// folder that is not there holds nothing, and a folder asked about often is
// listed once and its entries' types taken from the listing (as `find`
// does), with a status call only for links.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quillbarrow {

class FileProbe {
 public:
  // Whether anything is at `path` (links followed). Never throws for a
  // file-system failure: what cannot be looked at is not there.
  bool exists(const std::string& path);

  // Whether `path` names a regular file (links followed). A folder that
  // cannot be listed, and names such as "." or "..", are asked with a status
  // call. Never throws for a file-system failure.
  bool is_regular_file(const std::string& path);

 private:
  // Hashing that lets a std::string_view look up std::string keys.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  struct Folder {
    int exists = -1;  // -1 until looked up, then 0 or 1
    std::size_t asked = 0;
    bool listed = false;
    bool listable = false;
    TextSet regular_files;
  };

  Folder& folder(std::string_view path);

  std::unordered_map<std::string, Folder, TextHash, std::equal_to<>> folders_;
};

}  // namespace quillbarrow
