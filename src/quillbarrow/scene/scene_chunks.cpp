#include "quillbarrow/scene/scene_chunks.hpp"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillbarrow {

#if defined(__x86_64__)

bool plain_run_supported() noexcept { return __builtin_cpu_supports("avx512bw"); }

namespace {

// The first two bytes of each keyword and of the include directive.
constexpr std::pair<char, char> WORD_STARTS[] = {
    {'f', 'i'}, {'s', 'h'}, {'i', 'm'}, {'a', 'n'}, {'#', 'i'}};

// The line ends (LF or CR) among 64 bytes, as a bit mask.
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t line_ends_in(
    const char* chunk) noexcept {
  const __m512i bytes = _mm512_loadu_si512(chunk);
  return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n')) |
         _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
}

}  // namespace

__attribute__((target("avx512f,avx512bw,bmi"))) const char* line_end_at(const char* from,
                                                                      const char* end) noexcept {
  for (; end - from >= 128; from += 128) {
    const std::uint64_t first = line_ends_in(from);
    const std::uint64_t second = line_ends_in(from + 64);
    if ((first | second) != 0) {
      return first != 0 ? from + std::countr_zero(first) : from + 64 + std::countr_zero(second);
    }
  }
  if (end - from >= 64) {
    if (const std::uint64_t ends = line_ends_in(from)) return from + std::countr_zero(ends);
    from += 64;
  }
  // The last bytes, fewer than 64: never read past the end.
  const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
  const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(stop - from));
  return cr != nullptr ? static_cast<const char*>(cr) : stop;
}

// Each 64-byte chunk gives bit masks of its line ends, of the bytes that may
// be white space and of where a keyword's first two bytes stand. The first byte after the leading
// white space of every line that begins in it (or goes on into it with only
// white space so far) is found at once by an addition: adding a run's first
// bit to a run of set bits carries to the bit after the run.
__attribute__((target("avx512f,avx512bw,popcnt,lzcnt,bmi"))) PlainRun plain_run(
    const char* begin, const char* end) noexcept {
  PlainRun run;
  const char* line = begin;  // where the line being read begins
  const char* chunk = begin;
  // Bit 0 of the chunk begins a line, or goes on with the leading white
  // space of the line being read.
  std::uint64_t start_in = 1;
  // The byte before the chunk is a CR.
  std::uint64_t cr_in = 0;
  auto finish = [&](const char* stop) {
    run.bytes = static_cast<std::size_t>(stop - begin);
    run.line_start = static_cast<std::size_t>(line - begin);
    return run;
  };
  // After a line end at `at`, a CR or an LF: where the next line begins,
  // past the LF of a CR LF; nullptr when a CR is the last byte.
  auto after = [&](const char* at) -> const char* {
    const char* next = at + 1;
    if (*at != '\r') return next;
    if (next == end) return nullptr;
    return *next == '\n' ? next + 1 : next;
  };
  while (end - chunk >= 64) {
    const __m512i bytes = _mm512_loadu_si512(chunk);
    const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
    const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
    // Signed: the bytes from 0x80 are below 0x21 too.
    const std::uint64_t low = _mm512_cmplt_epi8_mask(bytes, _mm512_set1_epi8(0x21));
    // Where a keyword's first two bytes stand. A pair cut by the chunk's end
    // is judged by the byte after it, or taken for one when the bytes end
    // there.
    const bool next_known = end - chunk > 64;
    std::uint64_t word_starts = 0;
    for (const auto& [first, second] : WORD_STARTS) {
      const std::uint64_t firsts_of = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(first));
      const std::uint64_t seconds = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(second));
      const std::uint64_t cut = !next_known || chunk[64] == second ? 1 : 0;
      word_starts |= firsts_of & ((seconds >> 1) | (cut << 63));
    }
    const std::uint64_t breaks = lfs | crs;
    const std::uint64_t spaces = low & ~breaks;
    const std::uint64_t starts = (breaks << 1) | start_in;
    std::uint64_t carried = 0;
    const bool goes_on = __builtin_add_overflow(spaces, starts & spaces, &carried);
    const std::uint64_t firsts = (carried & ~spaces) | (starts & ~spaces);
    const std::uint64_t candidates = firsts & word_starts;
    std::uint64_t ends = crs | (lfs & ~((crs << 1) | cr_in));
    if (candidates != 0) ends &= (candidates & -candidates) - 1;
    if (ends != 0) {
      run.lines += static_cast<std::uint64_t>(std::popcount(ends));
      const char* next = after(chunk + (63 - std::countl_zero(ends)));
      if (next == nullptr) {
        run.after_cr = true;
        line = end;
        return finish(end);
      }
      line = next;
    }
    if (candidates != 0) return finish(line);
    start_in = (goes_on ? 1 : 0) | (breaks >> 63);
    cr_in = crs >> 63;
    chunk += 64;
    if (start_in == 0 && breaks == 0) {
      // Inside a long line that is no candidate: on to its end.
      const char* stop = line_end_at(chunk, end);
      if (stop == end) {
        run.line_goes_on = true;
        return finish(end);
      }
      ++run.lines;
      line = after(stop);
      if (line == nullptr) {
        run.after_cr = true;
        line = end;
        return finish(end);
      }
      chunk = line;
      start_in = 1;
      cr_in = 0;
    }
  }
  return finish(line);
}

#else

bool plain_run_supported() noexcept { return false; }

PlainRun plain_run(const char*, const char*) noexcept { return {}; }

const char* line_end_at(const char*, const char* end) noexcept { return end; }

#endif

}  // namespace quillbarrow
