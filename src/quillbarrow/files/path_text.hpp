#pragma once
// Paths as text: for long lists of paths, joining them as text costs a
// fraction of building path objects.

#include <string>
#include <string_view>

namespace quillbarrow {

// `path` ("/"-separated) lexically normal, as std::filesystem gives it;
// a path that is so already (most are) is handed back without building a
// path object.
std::string normal_text(std::string path);

// `relative` appended to `folder` with one separator between them, as
// std::filesystem joins a relative path: an empty folder adds nothing, and
// none is added after a folder that ends in a separator.
std::string joined_path(const std::string& folder, const std::string& relative);

// The folder of a "/"-separated path: the text before its last "/", with
// trailing "/" removed unless only "/" remain; empty without a "/".
std::string_view folder_of(std::string_view path);

}  // namespace quillbarrow
