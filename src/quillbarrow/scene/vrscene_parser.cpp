// Scene scanning, and why it is shaped this way.
//
// Scenes run to several GB, most of it long geometry lines that no pattern
// can match, so the scan reads each byte once and touches it as few times as
// it can:
//  - Each scanning thread reads its file with pread into one buffer of its
//    own (256 KB by default), reused for every block: small enough to stay
//    in the core's cache while the block is checked as UTF-8 (libsimdjson's
//    vector validator) and cut into lines, so the bytes come from memory
//    once. It replaced a design that mapped each file and moved a window of
//    1 MB along it (pages brought in and let go per window, the next window
//    brought in and checked on a helper thread): the copy out of the page
//    cache costs about the same on every machine (it is what `cat` does),
//    while the page-table work of mapping and unmapping ranged from little
//    on one machine to a quarter of the scan's time (and two to four times
//    the cost of a plain read) on another, and took the address-space lock
//    that the other scanning thread needed. Reading
//    never maps, so a file that another program shortens during the scan
//    is a read error of that file rather than a SIGBUS.
//  - A file of 64 MB or more (the scene, or a file it includes while no
//    other file is read so) is read in two parts at once: a second thread
//    scans from the first line start after the middle to the end with a
//    buffer of its own, adds the assets it meets to an asset book of its
//    own and keeps the few other values it meets (second_part.hpp). Once
//    the first part is read (with the files it includes), the second part's
//    findings are given to the scan as if met after it, and the file is
//    read on from where the second thread stopped.
//  - A line is handed to the patterns only when it is a candidate: a run of
//    bytes that may be white space (ASCII white space or any non-ASCII byte)
//    and then one of the seven keywords with its "=" (or `#include`). Every
//    line a pattern can match passes this filter, so the filter never
//    changes a result; it only spares the patterns the other lines.
//    Where the processor has 512-bit byte compares, the lines are first
//    taken 64 bytes at a time (scene_chunks.hpp): a run of lines that are
//    surely no candidates is counted and passed over whole, and a long one
//    is passed over by a search for its LF or CR, both in one pass; the
//    rest go one by one (line_feeder.hpp), their ends found the same way
//    (elsewhere by memchr, once for each byte).
//  - The patterns are anchored literals followed by a run of bytes, so a
//    candidate's value is found by hand in one pass (scene_patterns.hpp),
//    and an asset is looked up in an open-addressing table of the assets
//    met (scan_rules.hpp): copied with its backslashes turned into slashes
//    16 bytes at a time, hashed with XXH3, and looked up 64 at a time, the
//    stored texts they may match fetched together first. A scene made of
//    asset lines spends its time there, one line after another: no regular
//    expression runs on the hot path. The
//    plain scan (reference_scan.hpp) runs the patterns themselves through
//    PCRE2; tests and the fuzzer compare the two.
//  - Memory: a line that ends inside its block is looked at in place. A line
//    that runs past the end of a block is copied only while it can still be
//    a candidate, and once it is one, only up to a little past the longest
//    value allowed: what follows cannot change what the patterns find, so a
//    multi-GB line costs nothing. Memory is the buffers plus a few KB, and
//    the assets found.
//  - `#include` lines: the files form a stack, only the top one read.
//    Meeting an include line stops the feeding of the block; whether the
//    included file is to be read is decided at once (a name met before in
//    the same folder is answered without touching the file system, a file
//    read before is known by its device and inode), and only when it is to
//    be read is the block let go: the included file is read to its end,
//    then the including file is read again from the byte after the include
//    line. Each file on the stack stays open, so that a file replaced during
//    the scan is still read whole as it was; a process out of file
//    descriptors or memory fails the scan naming the file it could not
//    open, since it cannot tell whether the file is there. An included file
//    that is there but cannot be opened or read (no permission, a loop of
//    links, a name too long, a read error) is recorded with the reason, for
//    the asset report to give.

#include "quillbarrow/scene/vrscene_parser.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbarrow/scene/include_book.hpp"
#include "quillbarrow/scene/line_feeder.hpp"
#include "quillbarrow/scene/reference_scan.hpp"
#include "quillbarrow/scene/scan_messages.hpp"
#include "quillbarrow/scene/scan_rules.hpp"
#include "quillbarrow/scene/scene_file.hpp"
#include "quillbarrow/scene/scene_patterns.hpp"
#include "quillbarrow/scene/second_part.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

std::string scene_text_message(SceneTextError::Kind kind, const std::filesystem::path& path,
                               int error, std::uint64_t offset) {
  switch (kind) {
    case SceneTextError::Kind::OPEN:
      return scene_open_message(path, error);
    case SceneTextError::Kind::READ:
      return scene_read_message(path, error);
    case SceneTextError::Kind::NOT_UTF8:
      break;
  }
  return not_utf8_message(path, offset);
}

// Opens the scene file itself; throws SceneTextError.
void open_scene(const std::filesystem::path& path, SceneFile& file) {
  if (int error = file.open(path)) {
    bool opened = error == EISDIR || error == EINVAL;
    throw SceneTextError(opened ? SceneTextError::Kind::READ : SceneTextError::Kind::OPEN, path,
                         error, 0);
  }
}

// Applies the candidate lines of one file to the scan state; an include
// line stops the feeding, its name kept until taken.
class StateSink : public LineSink {
 public:
  StateSink(ScanState& state, const std::filesystem::path& path) : state_(&state), path_(&path) {}

  bool take(std::string_view line, std::uint64_t number, std::size_t word) override {
    if (state_->failed()) return false;
    if (word == INCLUDE_WORD) {
      bool too_long = false;
      if (auto name = include_name(line, too_long)) {
        include_ = std::string(*name);
        return true;
      }
      if (too_long) state_->fail(line_fault_message(LineFault::VALUE_TOO_LONG, *path_, number));
      return false;
    }
    const auto index = static_cast<PatternIndex>(word);
    if (std::optional<std::string_view> value = pattern_value(index, line))
      state_->apply(index, *value, number, *path_);
    return false;
  }

  // The name of the include line that stopped the feeding, taken once.
  std::optional<std::string> take_include() { return std::exchange(include_, {}); }

 private:
  ScanState* state_;
  const std::filesystem::path* path_;
  std::optional<std::string> include_;
};

// One file being read: the scene at the bottom of the stack, the files it
// includes above it.
struct Source {
  explicit Source(ScanState& state) : sink(state, path), feeder(sink) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  SceneFile file;
  std::filesystem::path path;
  std::size_t record = 0;
  std::uint64_t offset = 0;
  Utf8Stream checker;
  StateSink sink;
  LineFeeder feeder;
  // Where this thread stops reading the file: the second part's start,
  // until that part is taken in.
  std::uint64_t limit = UINT64_MAX;
};

}  // namespace

SceneTextError::SceneTextError(Kind kind, const std::filesystem::path& path, int error,
                               std::uint64_t offset)
    : FileError(scene_text_message(kind, path, error, offset)),
      kind_(kind),
      path_(path),
      error_(error),
      offset_(offset) {}

const Json& SceneScan::result() const {
  if (failure_) throw FileError(*failure_);
  return result_;
}

VRaySceneParser::VRaySceneParser(std::filesystem::path file_path, std::size_t block_size,
                                 std::uint64_t split_min_bytes)
    : file_path_(std::move(file_path)),
      block_size_(std::max<std::size_t>(block_size, 1)),
      split_min_bytes_(split_min_bytes) {}

SceneScan VRaySceneParser::scan(const ProgressCallback& progress) const {
  ScanState state(file_path_);
  auto scene = std::make_unique<Source>(state);
  open_scene(file_path_, scene->file);
  scene->path = file_path_;
  const std::uint64_t total = scene->file.size();
  IncludeBook book(scene->file);
  std::vector<std::unique_ptr<Source>> stack;
  stack.push_back(std::move(scene));
  std::vector<char> buffer(block_size_);
  // A big file is read in two parts at once, the second on a thread of its
  // own, one file at a time. Declared after the stack: joined before any
  // file is closed.
  std::unique_ptr<SecondPart> second;
  const Source* second_of = nullptr;  // the file whose second part is read
  auto split = [&](Source& source) {
    const std::uint64_t size = source.file.size();
    if (second || size < split_min_bytes_) return;
    if (const std::uint64_t begin = second_part_start(source.file, size / 2)) {
      source.limit = begin;
      second = std::make_unique<SecondPart>(source.file, begin, block_size_);
      second_of = &source;
    }
  };
  // Closes the files above the first `keep` of the stack, once their
  // second part is let go.
  auto keep_files = [&](std::size_t keep) {
    for (std::size_t i = keep; i < stack.size(); ++i) {
      if (stack[i].get() == second_of) {
        second.reset();
        second_of = nullptr;
      }
    }
    stack.resize(keep);
  };
  // Opens the file named by the include line `name` of the file
  // `including`; true when it is read next.
  auto push_include = [&](const std::filesystem::path& including, const std::string& name) {
    auto next = std::make_unique<Source>(state);
    if (!book.open(including, name, next->file, next->path, next->record, state)) return false;
    stack.push_back(std::move(next));
    split(*stack.back());
    return true;
  };
  auto not_utf8 = [&](Source& source, std::uint64_t offset) {
    if (stack.size() == 1)
      throw SceneTextError(SceneTextError::Kind::NOT_UTF8, file_path_, 0, offset);
    state.fail(not_utf8_message(source.path, offset));
  };
  split(*stack.front());

  while (!stack.empty()) {
    Source& source = *stack.back();
    const bool is_scene = stack.size() == 1;
    if (&source == second_of && source.offset == source.limit) {
      // The first part is done: the second part's findings are taken in,
      // and the file is read on from where that part's scan stopped.
      second->wait();
      const std::uint64_t before = source.feeder.line_number() - 1;
      const std::optional<std::string> include = second->take_into(state, before, source.path);
      source.feeder.continue_at(before + second->lines_passed() + 1, second->skips_lf());
      source.offset = second->stop();
      source.checker.restart_at(source.offset);
      source.limit = UINT64_MAX;
      second.reset();
      second_of = nullptr;
      if (is_scene && progress) progress(source.offset, std::max(total, source.offset));
      if (include) push_include(source.path, *include);
      continue;
    }
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(block_size_, source.limit - source.offset));
    const ssize_t count = source.file.read_at(buffer.data(), want, source.offset);
    if (count < 0) {
      if (is_scene) throw SceneTextError(SceneTextError::Kind::READ, file_path_, errno, 0);
      book.mark_unreadable(source.record, errno);
      keep_files(stack.size() - 1);
      continue;
    }
    if (count == 0) {
      std::optional<std::string> include;
      if (auto bad = source.checker.finish()) {
        not_utf8(source, *bad);
      } else if (!state.failed()) {
        source.feeder.finish();
        include = source.sink.take_include();
      }
      const std::filesystem::path including = std::move(source.path);
      keep_files(stack.size() - 1);
      if (include) push_include(including, *include);
      continue;
    }
    const auto size = static_cast<std::size_t>(count);
    const std::optional<std::uint64_t> bad = source.checker.feed(std::string_view(buffer.data(), size));
    if (bad && is_scene) not_utf8(source, *bad);
    // Lines are taken up to the first invalid byte, which ends the scan.
    const std::size_t valid =
        bad ? static_cast<std::size_t>(*bad - std::min(*bad, source.offset)) : size;
    bool included = false;
    for (std::size_t taken = 0; taken < valid && !state.failed();) {
      taken += source.feeder.feed(buffer.data() + taken, valid - taken, source.offset + taken);
      if (!source.feeder.stopped()) break;
      // An include line: the block is let go only when its file is read
      // now. This file goes on from the byte after the line then.
      const std::uint64_t resume = source.offset + taken;
      if (push_include(source.path, *source.sink.take_include())) {
        source.offset = resume;
        source.checker.restart_at(resume);
        included = true;
        break;
      }
    }
    if (included) continue;
    if (bad) not_utf8(source, *bad);
    source.offset += size;
    if (is_scene && progress) progress(source.offset, std::max(total, source.offset));
    // A failed scan only goes on checking the scene itself.
    if (state.failed() && stack.size() > 1) keep_files(1);
  }

  SceneScan scan;
  std::move(state).finish(scan.result_, scan.failure_, scan.asset_sources_, scan.sources_);
  scan.included_files_ = std::move(book.files());
  scan.last_modified_ = book.last_modified();
  return scan;
}

Json VRaySceneParser::parse(const ProgressCallback& progress) const {
  return scan(progress).result();
}

SceneScan VRaySceneParser::scan_reference() const {
  SceneFile scene;
  open_scene(file_path_, scene);
  IncludeBook book(scene);
  ScanState state(file_path_);
  reference_scan(scene, file_path_, state, book, block_size_);

  SceneScan scan;
  std::move(state).finish(scan.result_, scan.failure_, scan.asset_sources_, scan.sources_);
  scan.included_files_ = std::move(book.files());
  scan.last_modified_ = book.last_modified();
  return scan;
}

Json VRaySceneParser::parse_reference() const { return scan_reference().result(); }

}  // namespace quillbarrow
