#include "quillbarrow/scene/include_book.hpp"

#include <algorithm>
#include <cerrno>

#include "quillbarrow/scene/scan_messages.hpp"

namespace quillbarrow {

bool IncludeBook::open(const std::filesystem::path& including, std::string_view name,
                       SceneFile& file, std::filesystem::path& path, std::size_t& record,
                       ScanState& state) {
  const std::filesystem::path folder = including.parent_path();
  key_.assign(folder.native()).push_back('\0');
  key_.append(name);
  if (answered_.contains(key_)) return false;
  path = (folder / std::filesystem::path(name)).lexically_normal();
  if (const int error = file.open(path); error != 0) {
    // Out of file descriptors or memory, the scan cannot tell whether the
    // file is there: it fails rather than take it for missing.
    if (error == EMFILE || error == ENFILE || error == ENOMEM) {
      state.fail(include_open_message(path, error));
      return false;
    }
    // Nothing there, or no regular file (the report tells what is there);
    // anything else keeps its reason.
    const bool absent = error == ENOENT || error == ENOTDIR || error == EISDIR || error == EINVAL;
    answered_.insert(key_);
    if (missing_.insert(path).second) files_.push_back({path, false, absent ? 0 : error});
    return false;
  }
  answered_.insert(key_);
  if (!seen_.insert(file.identity()).second) return false;
  record = files_.size();
  files_.push_back({path, true});
  last_modified_ = std::max(last_modified_, file.modified());
  return true;
}

}  // namespace quillbarrow
