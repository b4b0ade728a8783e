#include "quillbarrow/scene/scene_chunks.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "quillbarrow/scene/scene_patterns.hpp"

namespace quillbarrow {

#if defined(__x86_64__)

bool plain_run_supported() noexcept { return __builtin_cpu_supports("avx512bw"); }

namespace {

// The bytes of the pairs that keywords and the include directive begin
// with, "fi", "sh", "im", "an" and "#i", each in every place of a vector:
// made once, ahead of the chunks.
struct WordBytes {
  __m512i f, hash, s, i, a, h, m, n;
};

// Hides what `vector` holds from the compiler, which then keeps it in a
// register: a constant it knows, it makes again in every pass of a loop
// that runs short of registers, one more instruction each time on the
// port that every compare needs.
__attribute__((target("avx512f"))) inline __m512i kept(__m512i vector) noexcept {
  asm("" : "+v"(vector));
  return vector;
}

__attribute__((target("avx512f,avx512bw"))) inline WordBytes word_bytes() noexcept {
  return {kept(_mm512_set1_epi8('f')), kept(_mm512_set1_epi8('#')), kept(_mm512_set1_epi8('s')),
          kept(_mm512_set1_epi8('i')), kept(_mm512_set1_epi8('a')), kept(_mm512_set1_epi8('h')),
          kept(_mm512_set1_epi8('m')), kept(_mm512_set1_epi8('n'))};
}

// Where among 64 `bytes`, each followed by the byte of `nexts` in the same
// place, such a pair stands, as a bit mask. Each second byte is compared
// only where its first bytes stand.
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t word_starts_in(
    const WordBytes& word, __m512i bytes, __m512i nexts) noexcept {
  const __mmask64 f_or_hash =
      _mm512_cmpeq_epi8_mask(bytes, word.f) | _mm512_cmpeq_epi8_mask(bytes, word.hash);
  return _mm512_mask_cmpeq_epi8_mask(f_or_hash, nexts, word.i) |
         _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(bytes, word.s), nexts, word.h) |
         _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(bytes, word.i), nexts, word.m) |
         _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(bytes, word.a), nexts, word.n);
}

// Where among 64 `bytes` the first byte of such a pair stands.
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t word_firsts_in(
    const WordBytes& word, __m512i bytes) noexcept {
  return _mm512_cmpeq_epi8_mask(bytes, word.f) | _mm512_cmpeq_epi8_mask(bytes, word.hash) |
         _mm512_cmpeq_epi8_mask(bytes, word.s) | _mm512_cmpeq_epi8_mask(bytes, word.i) |
         _mm512_cmpeq_epi8_mask(bytes, word.a);
}

// A keyword (with its "=") or the include directive as far as its first
// eight bytes go: those bytes read as one number (little-endian), and the
// bits that they fill.
struct WordPrefix {
  std::uint64_t bytes = 0;
  std::uint64_t mask = 0;
};

constexpr std::array<WordPrefix, CANDIDATE_WORDS.size()> word_prefixes() {
  std::array<WordPrefix, CANDIDATE_WORDS.size()> prefixes{};
  for (std::size_t i = 0; i < CANDIDATE_WORDS.size(); ++i) {
    const std::string_view word = CANDIDATE_WORDS[i];
    for (std::size_t k = 0; k < word.size() && k < 8; ++k) {
      prefixes[i].bytes |= std::uint64_t{static_cast<unsigned char>(word[k])} << (8 * k);
      prefixes[i].mask |= std::uint64_t{0xFF} << (8 * k);
    }
  }
  return prefixes;
}

constexpr std::array<WordPrefix, CANDIDATE_WORDS.size()> WORD_PREFIXES = word_prefixes();

// Whether the eight bytes at `at` may begin a keyword or the include
// directive.
inline bool may_begin_word(const char* at) noexcept {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, at, sizeof bytes);
  bool found = false;
  for (const WordPrefix& prefix : WORD_PREFIXES)
    found |= (bytes & prefix.mask) == prefix.bytes;
  return found;
}

// `candidates` (the places in the chunk at `chunk` where a line's first two
// bytes begin like a keyword) from the first that may be one on: a line
// that begins like a keyword for two bytes only ("filter_blur=",
// "shadows=") is none, unless it begins too near `end` to read eight bytes
// there. Kept out of the chunk loop, whose registers it would take.
__attribute__((noinline)) std::uint64_t first_candidates(const char* chunk, const char* end,
                                                         std::uint64_t candidates) noexcept {
  for (; candidates != 0; candidates &= candidates - 1) {
    const char* at = chunk + std::countr_zero(candidates);
    if (end - at < 8 || may_begin_word(at)) break;
  }
  return candidates;
}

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
// be white space and of where a keyword's first two bytes stand. The first
// byte after the leading white space of every line that begins in it (or
// goes on into it with only white space so far) is found at once by an
// addition: adding a run's first bit to a run of set bits carries to the bit
// after the run. Where the line being read begins is worked out from its
// line end only when the run stops or a long line is passed over.
__attribute__((target("avx512f,avx512bw,popcnt,lzcnt,bmi"))) PlainRun plain_run(
    const char* begin, const char* end) noexcept {
  PlainRun run;
  const char* line = begin;  // where the line being read begins, unless...
  const char* last_break = nullptr;  // ...a line end was passed over since
  const char* chunk = begin;
  // Bit 0 of the chunk begins a line, or goes on with the leading white
  // space of the line being read.
  std::uint64_t start_in = 1;
  // The byte before the chunk is a CR.
  std::uint64_t cr_in = 0;
  // Settles where the line being read begins; false when a CR that is the
  // last byte ended the line before (an LF right after the end belongs to
  // it).
  auto settle_line = [&] {
    if (last_break == nullptr) return true;
    const char* next = last_break + 1;
    last_break = nullptr;
    if (*(next - 1) == '\r') {
      if (next == end) {
        run.after_cr = true;
        line = end;
        return false;
      }
      if (*next == '\n') ++next;
    }
    line = next;
    return true;
  };
  auto finish = [&](const char* stop) {
    run.bytes = static_cast<std::size_t>(stop - begin);
    run.line_start = static_cast<std::size_t>(line - begin);
    return run;
  };
  const __m512i lf = kept(_mm512_set1_epi8('\n'));
  const __m512i cr = kept(_mm512_set1_epi8('\r'));
  const __m512i above_space = kept(_mm512_set1_epi8(0x21));
  const WordBytes word = word_bytes();
  while (end - chunk >= 64) {
    const __m512i bytes = _mm512_loadu_si512(chunk);
    const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(bytes, lf);
    const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, cr);
    // Signed: the bytes from 0x80 are below 0x21 too.
    const std::uint64_t low = _mm512_cmplt_epi8_mask(bytes, above_space);
    // Where a keyword's first two bytes stand: each byte beside the one
    // after it (the next chunk's first byte too, while there is one). A
    // first byte that is the last of all is taken for a pair.
    const bool next_known = end - chunk > 64;
    const __m512i nexts = next_known ? _mm512_loadu_si512(chunk + 1)
                                     : _mm512_maskz_loadu_epi8(~std::uint64_t{0} >> 1, chunk + 1);
    std::uint64_t word_starts = word_starts_in(word, bytes, nexts);
    if (!next_known) word_starts |= word_firsts_in(word, bytes) & (std::uint64_t{1} << 63);
    const std::uint64_t breaks = lfs | crs;
    const std::uint64_t spaces = low & ~breaks;
    const std::uint64_t starts = (breaks << 1) | start_in;
    std::uint64_t carried = 0;
    const bool goes_on = __builtin_add_overflow(spaces, starts & spaces, &carried);
    const std::uint64_t firsts = (carried & ~spaces) | (starts & ~spaces);
    std::uint64_t candidates = firsts & word_starts;
    if (candidates != 0) candidates = first_candidates(chunk, end, candidates);
    std::uint64_t ends = crs | (lfs & ~((crs << 1) | cr_in));
    if (candidates != 0) ends &= (candidates & -candidates) - 1;
    if (ends != 0) {
      run.lines += static_cast<std::uint64_t>(std::popcount(ends));
      last_break = chunk + (63 - std::countl_zero(ends));
    }
    if (candidates != 0) {
      // Ends before a candidate leave a line start after them.
      settle_line();
      return finish(line);
    }
    start_in = (goes_on ? 1 : 0) | (breaks >> 63);
    cr_in = crs >> 63;
    chunk += 64;
    if (start_in == 0 && breaks == 0) {
      // Inside a long line that is no candidate: on to its end. (Its start
      // is no CR's last byte: a whole chunk follows.)
      settle_line();
      const char* stop = line_end_at(chunk, end);
      if (stop == end) {
        run.line_goes_on = true;
        return finish(end);
      }
      ++run.lines;
      last_break = stop;
      if (!settle_line()) return finish(end);
      chunk = line;
      start_in = 1;
      cr_in = 0;
    }
  }
  return settle_line() ? finish(line) : finish(end);
}

#else

bool plain_run_supported() noexcept { return false; }

PlainRun plain_run(const char*, const char*) noexcept { return {}; }

const char* line_end_at(const char*, const char* end) noexcept { return end; }

#endif

}  // namespace quillbarrow
