#pragma once
// What folders hold, each folder listed at most once however many paths ask
// about it: the regular files in it, and its entries under another letter
// case. A scene names thousands of files in a few folders, some holding
// tens of thousands of entries.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillbarrow {

// Calls `take` with the name of each entry of `folder` ("." and ".." left
// out) and whether it is a regular file (links followed). Returns false
// when the folder cannot be read to its end. The entries' types come with
// their names (a status call only for a link or an unknown type), so a
// folder of a hundred thousand files is read in milliseconds.
bool list_folder(const std::string& folder,
                 const std::function<void(std::string_view name, bool regular)>& take);

class FolderListings {
public:
  // The names of the regular files in `folder` (links followed), sorted;
  // empty when it cannot be listed.
  const std::vector<std::string>& regular_files(const std::string& folder);

  // Where the file named by `path` (absolute, lexically normal,
  // "/"-separated) is when nothing is there as named but a regular file is
  // there with some of its elements in another letter case (ASCII letters
  // compared without case): that file's path; else empty. An element that
  // is there as named is taken as it is; of several that differ only in
  // case, the first in byte order.
  std::string other_case(const std::string& path);

private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  struct Listing {
    bool listable = false;
    std::vector<std::string> names;         // every entry, sorted
    std::vector<std::string> regular_files; // sorted
    // The name in lower case and the place in `names` of each entry whose
    // name has an upper-case letter, sorted; made when first asked for.
    std::vector<std::pair<std::string, std::size_t>> lower_case;
    bool indexed = false;
  };

  Listing& listing(const std::string& folder);
  bool folder_exists(const std::string& folder);

  TextMap<Listing> listings_;
  TextMap<bool> folders_;
};

} // namespace quillbarrow
