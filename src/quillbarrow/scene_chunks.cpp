/*
 * Counts the whole lines in one 64-byte window, starting at a line start, that end before the
 * first byte that could begin a keyword. The count comes from AVX-512BW byte-compare masks;
 * without x86-64 it reports none and the caller goes line by line.
 */
#include "quillbarrow/scene_chunks.hpp"

#include <bit>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillbarrow {

#if defined(__x86_64__)

bool plain_lines_supported() noexcept { return __builtin_cpu_supports("avx512bw"); }

__attribute__((target("avx512f,avx512bw,popcnt,lzcnt,bmi"))) PlainLines plain_lines(
    const char* line) noexcept {
  const __m512i bytes = _mm512_loadu_si512(line);
  const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
  const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
  std::uint64_t letters = 0;
  for (const char letter : {'f', 's', 'i', 'a', '#'})
    letters |= _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(letter));
  // Signed: the bytes from 0x80 are below 0x21 too.
  const std::uint64_t low = _mm512_cmplt_epi8_mask(bytes, _mm512_set1_epi8(0x21));
  // Bit n of low<<1 marks that byte n-1 is low; the |1 admits a letter at the window's first byte,
  // which is the line start.
  const std::uint64_t words = letters & ((low << 1) | 1);
  // A CR LF ends one line; a CR in the last byte may begin one.
  std::uint64_t line_ends = crs | (lfs & ~(crs << 1));
  line_ends &= ~(crs & (std::uint64_t{1} << 63));
  // Keeps only the line ends below the first candidate: a candidate at bit 10 gives the mask
  // 0x3FF.
  if (words != 0) line_ends &= (words & -words) - 1;
  if (line_ends == 0) return {};
  const int last = 63 - std::countl_zero(line_ends);
  const bool crlf = ((crs >> last) & 1) != 0 && ((lfs >> (last + 1)) & 1) != 0;
  return {static_cast<std::size_t>(last + 1 + (crlf ? 1 : 0)),
          static_cast<std::uint64_t>(std::popcount(line_ends))};
}

#else

bool plain_lines_supported() noexcept { return false; }

PlainLines plain_lines(const char*) noexcept { return {}; }

#endif

}  // namespace quillbarrow
