#pragma once
// Passes over runs of scene lines that no scene pattern can match, 64 bytes
// at a time. Most lines of a scene are such lines (short parameter lines and
// long lines of geometry), and taking them in bulk spares the line-by-line
// scan a few branches per line. It needs 512-bit byte compares (x86-64
// AVX-512BW); elsewhere every line is taken one at a time.
//
// A line is passed over when it is surely no candidate: its first byte that
// is neither a line end nor a byte that may be white space (up to 0x20, or
// from 0x80: a superset of the white space the patterns allow) and the byte
// after it are none of "fi", "sh", "im", "an" and "#i", which the keywords
// and the include directive begin with, or they are but the eight bytes
// from there begin no keyword (with its "=") or include directive as far
// as its first eight bytes go ("filter_blur=", "shadows=").

#include <cstddef>
#include <cstdint>

namespace quillbarrow {

// What plain_run passed over, from a line start.
struct PlainRun {
  // Bytes passed over: up to the start of a line that may be a candidate or
  // that begins less than 128 bytes before the end, or all of them (when
  // `line_goes_on` or `after_cr`).
  std::size_t bytes = 0;
  // Where the line being read then begins (`bytes`, unless `line_goes_on`).
  std::size_t line_start = 0;
  // Line ends passed over; a CR LF is one.
  std::uint64_t lines = 0;
  // The last line is no candidate and goes on past the end.
  bool line_goes_on = false;
  // The bytes end with a CR that ends a line: an LF right after the end
  // belongs to it.
  bool after_cr = false;

  bool operator==(const PlainRun&) const = default;
};

// Whether this processor runs `plain_run`.
bool plain_run_supported() noexcept;

// Passes over the lines from `begin`, a line start, towards `end` (at least
// 64 bytes on) that are surely no candidates. Only when
// `plain_run_supported()`.
PlainRun plain_run(const char* begin, const char* end) noexcept;

// The first LF or CR in [from, end), or end: both looked for in one pass,
// 128 bytes at a time. Only when `plain_run_supported()`.
const char* line_end_at(const char* from, const char* end) noexcept;

}  // namespace quillbarrow
