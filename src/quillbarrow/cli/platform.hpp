#pragma once
// Facts the operating system reports: its name and release, and a file's
// modification time. Kept apart so a Windows build can replace them.

#include <filesystem>
#include <string>

namespace quillbarrow::cli {

// "{name}-{release}-{machine}", e.g. "Linux-6.1.0-18-amd64-x86_64".
std::string os_description();

// `seconds` in fixed-point notation with the fewest digits that read back
// to the same double, at least one digit after the point, and "." replaced
// by "-": 1700000000.25 gives "1700000000-25", 1700000000 "1700000000-0".
std::string file_last_updated_text(double seconds);

}  // namespace quillbarrow::cli
