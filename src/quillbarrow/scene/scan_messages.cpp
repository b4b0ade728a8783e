/*
 * Builds the text of each failure the scene scan reports, naming the file by its path and adding
 * an errno text, a byte offset or a line number.
 */
#include "quillbarrow/scene/scan_messages.hpp"

#include "quillbarrow/files/files.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

namespace quillbarrow {

std::string not_utf8_message(const std::filesystem::path& path, std::uint64_t offset) {
  return "The scene file " + path.string() + " is not valid UTF-8 at byte offset " +
         std::to_string(offset);
}

std::string scene_open_message(const std::filesystem::path& path, int error) {
  return "Cannot open the scene file " + path.string() + ": " + errno_text(error);
}

std::string scene_read_message(const std::filesystem::path& path, int error) {
  return "Cannot read the scene file " + path.string() + ": " + errno_text(error);
}

// The limit in the text is the parser's own MAX_VALUE_BYTES, the same bound that include_name and
// line_fault check against.
std::string value_too_long_message(const std::filesystem::path& path, std::uint64_t line) {
  return "The scene file " + path.string() + " holds a value longer than " +
         std::to_string(VRaySceneParser::MAX_VALUE_BYTES) + " bytes on line " +
         std::to_string(line);
}

std::string number_too_large_message(const std::filesystem::path& path, std::uint64_t line) {
  return "The scene file " + path.string() +
         " holds a number too large for a 64-bit integer on line " + std::to_string(line);
}

std::string include_open_message(const std::filesystem::path& path, int error) {
  return "Cannot open the included scene file " + path.string() + ": " + errno_text(error);
}

}  // namespace quillbarrow
