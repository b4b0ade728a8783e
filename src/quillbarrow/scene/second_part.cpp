/*
 * Scans the second part on its own thread. run reads blocks from the part's start, checks them as
 * UTF-8 and feeds them to a LineFeeder. Its Sink collects assets, deduplicated settings, an
 * include name or a line fault, and run records where it stopped. The scanning thread calls wait
 * and then take_into. second_part_start picks the line start where the part begins.
 */
#include "quillbarrow/scene/second_part.hpp"

#include <array>
#include <cstring>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

SecondPart::SecondPart(const SceneFile& file, std::uint64_t begin, std::size_t block_size)
    : thread_([this, &file, begin, block_size] { run(file, begin, block_size); }) {}

SecondPart::~SecondPart() {
  // The flag is checked once per block, so dropping the part waits for at most the block in hand.
  cancelled_ = true;
  if (thread_.joinable()) thread_.join();
}

void SecondPart::wait() {
  thread_.join();
  if (error_) std::rethrow_exception(error_);
}

void SecondPart::run(const SceneFile& file, std::uint64_t begin, std::size_t block_size) {
  try {
    LineFeeder feeder(sink_, begin);
    Utf8Stream checker;
    checker.restart_at(begin);
    std::vector<char> buffer(block_size);
    std::uint64_t offset = begin;
    bool at_end = false;
    while (!cancelled_ && !feeder.stopped()) {
      const ssize_t count = file.read_at(buffer.data(), buffer.size(), offset);
      // A read error, or a block that is not UTF-8, stops the part at the start of the line in
      // hand. The scanning thread then reads that block itself and meets the failure.
      if (count < 0) break;
      if (count == 0) {
        if (!checker.finish()) {
          feeder.finish();
          at_end = true;
        }
        break;
      }
      const auto size = static_cast<std::size_t>(count);
      if (checker.feed(std::string_view(buffer.data(), size))) break;
      // feed returns the bytes it took. This is fewer than the block when the sink stops it.
      offset += feeder.feed(buffer.data(), size, offset);
    }
    stop_ = at_end ? file.size() : feeder.line_start();
    // Line numbers start at 1, so the count of line ends passed is one less.
    lines_passed_ = feeder.line_number() - 1;
    skips_lf_ = !at_end && feeder.skips_lf();
  } catch (...) {
    error_ = std::current_exception();
  }
}

bool SecondPart::Sink::take(std::string_view line, std::uint64_t number, std::size_t word) {
  auto stop_at_fault = [&](LineFault line_fault) {
    fault = line_fault;
    fault_line = number;
    return true;
  };
  if (word == INCLUDE_WORD) {
    bool too_long = false;
    if (auto name = include_name(line, too_long)) {
      include = std::string(*name);
      return true;
    }
    // An include line with no name is passed over, unless the name was too long; that case fails
    // the part.
    return too_long && stop_at_fault(LineFault::VALUE_TOO_LONG);
  }
  const auto index = static_cast<PatternIndex>(word);
  const std::optional<std::string_view> value = pattern_value(index, line);
  if (!value) return false;
  std::int64_t value_number = 0;
  if (const LineFault line_fault = quillbarrow::line_fault(index, *value, value_number);
      line_fault != LineFault::NONE)
    return stop_at_fault(line_fault);
  if (index == FILE_PATH || index == SHADER_FILE_PATH) {
    assets.add(*value, nullptr);
    return false;
  }
  return index == IMG_FILE ? keep(index, 0, *value) : keep(index, value_number, {});
}

bool SecondPart::Sink::keep(PatternIndex index, std::int64_t number, std::string_view text) {
  // last_of_ holds a place plus one, so 0 means nothing has been kept yet. A second img_width=1920
  // right after a first one is dropped.
  if (const std::size_t last = last_of_[index]; last != 0) {
    const Setting& before = settings[last - 1];
    if (before.number == number && before.text == text) return false;
  }
  settings.push_back({index, number, std::string(text)});
  last_of_[index] = settings.size();
  kept_bytes_ += sizeof(Setting) + text.size();
  return kept_bytes_ > MAX_KEPT_BYTES;
}

std::optional<std::string> SecondPart::take_into(ScanState& state, std::uint64_t lines_before,
                                                 const std::filesystem::path& path) {
  if (state.failed()) return std::nullopt;
  // Assets from an included file are tagged with that file's path. Assets from the scene itself
  // get no tag.
  state.assets().merge(std::move(sink_.assets), state.is_scene(path) ? nullptr : &path);
  for (const Setting& setting : sink_.settings) {
    if (setting.index == IMG_FILE) {
      state.settings().set_output(setting.text);
    } else {
      state.settings().set_number(setting.index, setting.number);
    }
  }
  if (sink_.fault != LineFault::NONE)
    state.fail(line_fault_message(sink_.fault, path, lines_before + sink_.fault_line));
  return std::move(sink_.include);
}

std::uint64_t second_part_start(const SceneFile& file, std::uint64_t from) {
  std::array<char, 64 * 1024> buffer;
  constexpr std::uint64_t LOOKED_AT = std::uint64_t{1} << 20;
  // Example: from 100 with an LF at index 5 of the first block gives 106. A start at the file's
  // end returns 0, because no part would be left, and 0 cannot be a real start since every start
  // lies past `from`.
  for (std::uint64_t at = from; at < from + LOOKED_AT;) {
    const ssize_t count = file.read_at(buffer.data(), buffer.size(), at);
    if (count <= 0) return 0;
    const void* lf = std::memchr(buffer.data(), '\n', static_cast<std::size_t>(count));
    if (lf != nullptr) {
      const std::uint64_t start =
          at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - buffer.data()) + 1;
      return start < file.size() ? start : 0;
    }
    at += static_cast<std::uint64_t>(count);
  }
  return 0;
}

}  // namespace quillbarrow
