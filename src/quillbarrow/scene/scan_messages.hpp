#pragma once
// The words of every failure the scene scan reports, in one place.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillbarrow {

// A scene file (the scene or one it includes) holds a byte at `offset` that
// begins no well-formed UTF-8 sequence.
std::string not_utf8_message(const std::filesystem::path& path, std::uint64_t offset);

// The scene file itself cannot be opened or read (`error` an errno value).
std::string scene_open_message(const std::filesystem::path& path, int error);
std::string scene_read_message(const std::filesystem::path& path, int error);

// A value on line `line` is longer than the longest a scene may hold.
std::string value_too_long_message(const std::filesystem::path& path, std::uint64_t line);

// A frame or size number on line `line` does not fit in a 64-bit integer.
std::string number_too_large_message(const std::filesystem::path& path, std::uint64_t line);

// An included file could not be opened for want of file descriptors or
// memory (EMFILE, ENFILE, ENOMEM): the scan cannot tell whether it exists.
std::string include_open_message(const std::filesystem::path& path, int error);

}  // namespace quillbarrow
