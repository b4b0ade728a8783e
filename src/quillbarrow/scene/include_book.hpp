#pragma once
// The files a scan has read, and what it has learnt of the included ones.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillbarrow/scene/scene_file.hpp"
#include "quillbarrow/scene/scan_rules.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

namespace quillbarrow {

class IncludeBook {
 public:
  explicit IncludeBook(const SceneFile& scene)
      : last_modified_(scene.modified()), seen_{scene.identity()} {}

  // Opens the file that the include line `name` of the file `including`
  // names. True when it is to be read now. False when it was read before or
  // cannot be opened: it is then recorded as not found (with the reason,
  // unless nothing or no regular file is there), or, when the process is
  // out of file descriptors or memory, `state` fails naming it. A name
  // met before in the same folder is answered as it was then, without
  // touching the file system again.
  bool open(const std::filesystem::path& including, std::string_view name, SceneFile& file,
            std::filesystem::path& path, std::size_t& record, ScanState& state);

  // The file opened as `record` failed with `error` (an errno value) while
  // it was read.
  void mark_unreadable(std::size_t record, int error) {
    files_[record].found = false;
    files_[record].error = error;
  }

  std::vector<IncludedFile>& files() { return files_; }
  double last_modified() const { return last_modified_; }

 private:
  std::vector<IncludedFile> files_;
  double last_modified_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::set<std::filesystem::path> missing_;
  // The names answered, each after its including file's folder and a NUL.
  std::unordered_set<std::string> answered_;
  std::string key_;
};

}  // namespace quillbarrow
