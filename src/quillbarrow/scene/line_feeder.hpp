#pragma once
// Cuts a file's bytes, fed in blocks, into lines (CR LF, CR and LF each end
// one, read as LF) and hands the lines that may match a pattern or be an
// include line (the candidates) to a sink.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillbarrow/scene/scene_chunks.hpp"

namespace quillbarrow {

// What is known about a line from its first bytes.
enum class LineKind { CANDIDATE, NOT_CANDIDATE, UNDECIDED };

// Classifies the first `size` bytes of a line; `complete` says whether they
// are the whole line. `space_end` is where the run of bytes that may be
// white space was last found to end (0 at first), so a line fed in pieces
// is not re-read from its start. For a candidate, `word` is the index in
// CANDIDATE_WORDS of the keyword (or `#include`) after that run, and
// `word_end` where it ends.
LineKind classify_line(const char* data, std::size_t size, bool complete, std::size_t& space_end,
                       std::size_t& word, std::size_t& word_end);

// Where candidate lines go.
class LineSink {
 public:
  // Takes the candidate line `line` (with its LF, if it has one; a line
  // longer than the longest value may be cut short past it), line `number`
  // of its file, whose first word is CANDIDATE_WORDS[word]. True to stop
  // feeding after it.
  virtual bool take(std::string_view line, std::uint64_t number, std::size_t word) = 0;

 protected:
  ~LineSink() = default;
};

class LineFeeder {
 public:
  // Feeds the lines of a file from `start` (a line start), the first of
  // them numbered `first_line`, to `sink`.
  explicit LineFeeder(LineSink& sink, std::uint64_t start = 0, std::uint64_t first_line = 1)
      : sink_(&sink), chunks_(plain_run_supported()), line_start_(start),
        line_number_(first_line) {}

  // Takes lines from `data`, the file's bytes at `offset` (where the last
  // feeding stopped), and returns how many bytes it took: all of them, or
  // those up to and including the end of a line the sink stopped at.
  std::size_t feed(const char* data, std::size_t size, std::uint64_t offset);

  // Ends the last line, which has no line end.
  void finish();

  // Whether the sink stopped the last feeding; cleared by the next.
  bool stopped() const { return stopped_; }
  // The offset where the line being read begins.
  std::uint64_t line_start() const { return line_start_; }
  // Whether an LF at the next offset ends the line before (a CR ended it).
  bool skips_lf() const { return skip_lf_; }
  // The number of the line being read.
  std::uint64_t line_number() const { return line_number_; }
  // Goes on at line `line_number`, skipping a first LF if `skip_lf`, after
  // lines that another feeder read.
  void continue_at(std::uint64_t line_number, bool skip_lf) {
    line_number_ = line_number;
    skip_lf_ = skip_lf;
  }

 private:
  // What is held of a line that began in an earlier block: nothing, all of
  // it, its start up to a little past the longest value, or nothing since it
  // is no candidate.
  enum class Carry { NONE, KEEP, CUT, SKIP };

  // Where the next LF or CR was last found, as offsets in the file: from
  // `from`, the first one is at `at`, or there is none before `at` (where
  // the search ended) unless `found`. Kept across feedings, so that lines
  // fed again after a stop are not searched again.
  struct ByteSearch {
    std::uint64_t from = 0;
    std::uint64_t at = 0;
    bool found = false;
  };

  // The first `byte` in [pos, end) of `data` (the file's bytes at
  // `offset`), or end.
  static const char* next_byte(ByteSearch& search, char byte, const char* data,
                               std::uint64_t offset, const char* pos, const char* end);

  // The rest of a line up to its line end at `line_end`.
  void take_line_end(const char* begin, const char* line_end);
  // A piece of a line that goes on in the next block.
  void take_piece(const char* begin, const char* end);
  void take(std::string_view line);
  LineKind shorten_indent();
  std::size_t kept_length(const char* line, std::size_t word_end) const;

  // White space kept between `#include` and its quote in a line cut short.
  static constexpr std::size_t MAX_INCLUDE_GAP = 64;

  LineSink* sink_;
  // Whether runs of lines that are no candidates are passed over in bulk.
  bool chunks_;
  std::uint64_t line_start_;
  std::uint64_t line_number_;
  bool stopped_ = false;
  // The last line taken was a candidate.
  bool after_candidate_ = false;
  std::string line_;
  Carry carry_ = Carry::NONE;
  std::size_t space_end_ = 0;
  std::size_t word_ = 0;
  bool skip_lf_ = false;
  ByteSearch lf_search_;
  ByteSearch cr_search_;
};

}  // namespace quillbarrow
