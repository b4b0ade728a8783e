#pragma once
// A request to download results: a regular expression over remote result
// paths paired with the local folder that receives every matching result.

#include <string>
#include <string_view>

#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow {

// The output pattern of every result below the remote folder `folder`:
// "{folder}/.+".
std::string results_pattern(std::string_view folder);

// `pattern` in the form a Windows agent matches: every "/" becomes two
// backslash characters.
std::string windows_pattern(std::string_view pattern);

class WatchFile {
 public:
  // Stores both texts unchanged. Throws nothing beyond allocation failure.
  WatchFile(std::string output_pattern, std::string download_path);

  // The regular expression over remote result paths.
  const std::string& output_pattern() const noexcept { return output_pattern_; }
  // The local folder that receives the matching results.
  const std::string& download_path() const noexcept { return download_path_; }

  // The watch-file entry: an object whose one member is named by the output
  // pattern and holds the download path.
  Json serialize() const;

 private:
  std::string output_pattern_;
  std::string download_path_;
};

}  // namespace quillbarrow
