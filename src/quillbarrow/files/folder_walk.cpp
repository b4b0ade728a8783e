#include "quillbarrow/files/folder_walk.hpp"

#include <system_error>
#include <utility>

namespace quillbarrow {

namespace {

namespace fs = std::filesystem;

// One folder of the walk: where it is and the "/"-terminated relative path
// (possibly empty) that its entries' names are appended to.
struct PendingFolder {
  fs::path folder;
  std::string relative_prefix;
};

// Lists one folder's files and subfolders; false when the folder cannot be
// read, in which case it contributes nothing.
bool list_folder(const PendingFolder& current, WalkOptions options,
                 std::vector<std::string>& files, std::vector<PendingFolder>& subfolders) {
  std::error_code error;
  fs::directory_iterator entries(current.folder, error);
  if (error) return false;
  for (const fs::directory_iterator end; entries != end;) {
    const fs::directory_entry& entry = *entries;
    std::string name = entry.path().filename().string();
    if (!(options.skip_hidden && name.starts_with('.'))) {
      std::string relative = current.relative_prefix + name;
      std::error_code type_error;
      if (entry.is_directory(type_error)) {
        std::error_code link_error;
        const bool is_link = entry.is_symlink(link_error);
        if (options.recursive && !is_link && !link_error)
          subfolders.push_back({entry.path(), std::move(relative) + '/'});
      } else {
        files.push_back(std::move(relative));
      }
    }
    entries.increment(error);
    if (error) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> walk_folder(const fs::path& folder, WalkOptions options,
                                     const std::string& prefix) {
  std::vector<std::string> walked;
  std::vector<PendingFolder> pending;
  pending.push_back({folder, prefix});
  std::vector<std::string> files;
  std::vector<PendingFolder> subfolders;
  while (!pending.empty()) {
    const PendingFolder current = std::move(pending.back());
    pending.pop_back();
    files.clear();
    subfolders.clear();
    if (!list_folder(current, options, files, subfolders)) continue;
    for (std::string& file : files) walked.push_back(std::move(file));
    pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }
  return walked;
}

}  // namespace quillbarrow
