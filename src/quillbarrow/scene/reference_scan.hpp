#pragma once
// The scene scan done plainly, to check the fast scan against: each file
// read whole, checked as UTF-8, split into lines, every line tried with
// every pattern through PCRE2.

#include <cstddef>
#include <filesystem>

#include "quillbarrow/scene/include_book.hpp"
#include "quillbarrow/scene/scan_rules.hpp"
#include "quillbarrow/scene/scene_file.hpp"

namespace quillbarrow {

// Reads the scene `scene` (open at `path`) plainly into `state` and `book`.
// Throws SceneTextError when the scene itself cannot be read or is not
// UTF-8.
void reference_scan(const SceneFile& scene, const std::filesystem::path& path, ScanState& state,
                    IncludeBook& book, std::size_t block_size);

}  // namespace quillbarrow
