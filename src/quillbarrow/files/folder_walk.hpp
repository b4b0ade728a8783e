#pragma once
// The one walk over a folder's files, shared by the upload listing and the
// project's file sets.

#include <filesystem>
#include <string>
#include <vector>

namespace quillbarrow {

struct WalkOptions {
  bool recursive = true;     // enter subfolders, at any depth
  bool skip_hidden = false;  // leave out names beginning with "." (such folders are not entered)
};

// The files below `folder` as relative paths ("/"-separated, each after
// `prefix`): every entry that is not a folder counts as a file; a link to a
// folder is neither listed nor entered. A folder's own files come before
// those of its subfolders, each folder in the order its listing yields. A
// folder that cannot be read (the top one included) contributes nothing;
// nothing throws for a file-system failure. Runs on an explicit stack, so a
// deep tree cannot exhaust the call stack.
std::vector<std::string> walk_folder(const std::filesystem::path& folder, WalkOptions options,
                                     const std::string& prefix = {});

}  // namespace quillbarrow
