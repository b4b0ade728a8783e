#pragma once
// Skips, 64 bytes at a time, runs of scene lines that no scene pattern can
// match: lines with no byte that may begin a keyword ("f", "s", "i", "a" or
// "#") right after white space or at the line's start. Most lines of a
// scene are such lines, and taking them in bulk spares the line-by-line
// scan a branch or two per line. It needs 512-bit byte compares (x86-64
// AVX-512BW); elsewhere every line is taken one at a time.

#include <cstddef>
#include <cstdint>

namespace quillbarrow {

// The lines skipped from a line start: `bytes` up to and including the
// last one's line end (both bytes of a CR LF), and how many `lines`.
struct PlainLines {
  std::size_t bytes = 0;
  std::uint64_t lines = 0;

  bool operator==(const PlainLines&) const = default;
};

// Whether this processor runs `plain_lines`.
bool plain_lines_supported() noexcept;

// The lines that end within the 64 bytes at `line`, a line start, before
// the first byte there that may begin a keyword: one of "fsia#" at `line`
// itself or right after a byte that may be white space or a line end (up
// to 0x20, or from 0x80). None of them can hold a keyword after its white
// space, so none is a candidate for the patterns. A CR in the last byte is
// left for the next call, as an LF may follow it. {0, 0} when no line is
// skipped. Only when `plain_lines_supported()`.
PlainLines plain_lines(const char* line) noexcept;

}  // namespace quillbarrow
