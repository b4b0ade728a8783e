#pragma once
// The second part of a big scene file, scanned on a thread of its own while
// the scanning thread reads the first.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillbarrow/scene/line_feeder.hpp"
#include "quillbarrow/scene/scan_rules.hpp"
#include "quillbarrow/scene/scene_file.hpp"

namespace quillbarrow {

// The part runs from a line start to the file's end. Its assets go to an
// asset book of its own; the few other lines it matches (frames, size,
// output) are kept as their values. Once the first part (with the files it
// includes) is done, both are given to the scan state as if met after it,
// and the file is read on from where the part's scan stopped: the end, or
// the start of a line after an include line (whose file the scan reads
// next), after a line that fails, after the kept values pass their limit,
// or before a block that is not UTF-8 or cannot be read, so that every
// failure is met and reported as a one-part scan meets it.
class SecondPart {
 public:
  SecondPart(const SceneFile& file, std::uint64_t begin, std::size_t block_size);
  SecondPart(const SecondPart&) = delete;
  SecondPart& operator=(const SecondPart&) = delete;
  ~SecondPart();

  // Waits for the part's scan; rethrows what it threw.
  void wait();

  // Gives what the part found in the file `path` to `state`, numbering its
  // lines after `lines_before`; nothing once `state` has failed. Returns the
  // name of the include line the part stopped at, if it did.
  std::optional<std::string> take_into(ScanState& state, std::uint64_t lines_before,
                                       const std::filesystem::path& path);

  // Where the part's scan stopped: the start of a line, or the file's end.
  std::uint64_t stop() const { return stop_; }
  // Lines ended between the part's start and `stop`.
  std::uint64_t lines_passed() const { return lines_passed_; }
  // Whether an LF at `stop` belongs to the line before.
  bool skips_lf() const { return skips_lf_; }

 private:
  // A line other than an asset line, kept as its value.
  struct Setting {
    PatternIndex index;
    std::int64_t number;  // for a number pattern
    std::string text;     // for the output path
  };

  // Takes the part's candidate lines.
  class Sink : public LineSink {
   public:
    bool take(std::string_view line, std::uint64_t number, std::size_t word) override;

    AssetBook assets;
    std::vector<Setting> settings;
    std::optional<std::string> include;
    LineFault fault = LineFault::NONE;
    std::uint64_t fault_line = 0;

   private:
    // Keeps the value of pattern `index` (`number`, or `text` for the output
    // path) unless the last one kept for that pattern is the same: given
    // again it changes nothing (the frames text would be made again from
    // the same numbers). True past MAX_KEPT_BYTES.
    bool keep(PatternIndex index, std::int64_t number, std::string_view text);

    // Bytes kept for settings, counted generously; the part stops past
    // MAX_KEPT_BYTES.
    static constexpr std::size_t MAX_KEPT_BYTES = std::size_t{1} << 20;
    std::size_t kept_bytes_ = 0;
    // The place in `settings` of the last one of each pattern, plus one; 0
    // for none.
    std::array<std::size_t, PATTERN_COUNT> last_of_{};
  };

  void run(const SceneFile& file, std::uint64_t begin, std::size_t block_size);

  Sink sink_;
  std::uint64_t stop_ = 0;
  std::uint64_t lines_passed_ = 0;
  bool skips_lf_ = false;
  std::exception_ptr error_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;  // last: started once the members above exist
};

// Where the second part of a file begins: the first line start after
// `from`, looked for within a MB; 0 when there is none.
std::uint64_t second_part_start(const SceneFile& file, std::uint64_t from);

}  // namespace quillbarrow
