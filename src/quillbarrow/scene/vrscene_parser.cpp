// Scene scanning, and why it is shaped this way.
//
// Scenes run to several GB, most of it long geometry lines that no pattern
// can match, so the scan reads each byte once and touches it as few times as
// it can while leaving every decision about what matches to the seven PCRE2
// patterns:
//  - Each file is mapped read-only in spans of 64 MB (address space only)
//    and read through a window of 1 MB whose pages are brought in at once
//    (MADV_POPULATE_READ) and let go when the window moves on
//    (MADV_DONTNEED). The window is taken in blocks of a few hundred KB,
//    small enough to stay in the core's cache while the lines are found. A
//    second thread brings the next window in meanwhile and checks it as
//    UTF-8 (libsimdjson's vector validator, from its first byte that is no
//    continuation byte to its last whole sequence), so the page-table work,
//    the wait for memory and the check overlap the scan; the scanning thread
//    checks only the few bytes at the window's ends, and all of a window
//    that was brought in without the second thread or that it found wrong,
//    which gives the exact offset. Measured on a warm 1 GB scene against
//    pread into a reused buffer (whose copy out of the page cache costs a
//    third of the scan) and against mapping on one thread: the mapping took
//    a fifth less CPU time than pread, and the window mapped ahead a quarter
//    less wall-clock time than mapping alone; checking it ahead took a
//    further tenth. Mapping and unmapping each window, rather than a span,
//    took the address-space lock for writing 1,000 times a GB and held up
//    the other scanning thread of a file read in two parts (below): the
//    page-table work of two threads took 0.07 s a GB against 0.04 s now.
//    Two windows are resident at most. The price: a file cut short by
//    another program while its window is in ends the process (SIGBUS).
//  - A file of 64 MB or more (the scene, or a file it includes while no
//    other file is read so) is read in two parts at once: a second
//    thread scans from the first line start after the middle to the end,
//    mapping and checking its own windows, and keeps the candidate lines it
//    finds (a MB of them at most) instead of applying them. Once the first
//    part is read (with the files it includes), those lines are applied in
//    order, numbered after the first part's, and the file is read on from
//    where the second thread stopped: the end, or the start of a line after
//    an include line, past the kept lines' limit, or before a block that is
//    not UTF-8 or cannot be read, so that every failure is met and reported
//    as a one-part read meets it.
//  - A line is handed to the patterns only when it is a candidate: a run of
//    bytes that may be white space (ASCII white space or any non-ASCII byte)
//    and then one of the seven keywords with its "=" (or `#include`). Every
//    line a pattern can match passes this filter, so the filter never
//    changes a result; it only spares the patterns the other lines.
//    Where the processor has 512-bit byte compares, the lines are first
//    taken 64 bytes at a time (scene_chunks.hpp): a run of lines that are
//    surely no candidates is counted and passed over whole, and a long one
//    is left at its start for memchr, which spares the short lines of a
//    scene the branches of a line-by-line look; the rest go one by one.
//  - Memory: a line that ends inside its block is looked at in place. A line
//    that runs past the end of a block is copied only while it can still be
//    a candidate, and once it is one, only up to a little past the longest
//    value allowed: what follows cannot change what the patterns find, so a
//    multi-GB line costs nothing. Memory is the block plus a few KB.
//  - `#include` lines: the files form a stack of open files, only the top
//    one mapped. Meeting an include line stops the feeding of the block; the
//    included file is read to its end, then the including file is read
//    again from the byte after the include line. Each file is known by its
//    device and inode, so it is read at most once.
//  - The patterns are compiled once per process, anchored at compile time
//    (the JIT ignores a match-time anchor) and JIT-compiled.
// `scan_reference` runs the same per-line rules on every line of each file
// read whole; tests compare the two.

#include "quillbarrow/scene/vrscene_parser.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <pcre2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillbarrow/files/files.hpp"
#include "quillbarrow/scene/scene_chunks.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

// Indexes into the compiled pattern set, in the order the rules try them.
enum PatternIndex : std::size_t {
  FILE_PATH,
  SHADER_FILE_PATH,
  IMG_FILE,
  ANIM_START,
  ANIM_END,
  IMG_WIDTH,
  IMG_HEIGHT,
  PATTERN_COUNT
};

class PatternSet {
 public:
  PatternSet() {
    const std::array<const char*, PATTERN_COUNT> sources = {
        VRaySceneParser::file_path_regex, VRaySceneParser::shader_file_path_regex,
        VRaySceneParser::img_file_regex,  VRaySceneParser::anim_start_regex,
        VRaySceneParser::anim_end_regex,  VRaySceneParser::img_width_regex,
        VRaySceneParser::img_height_regex};
    for (std::size_t i = 0; i < PATTERN_COUNT; ++i) {
      int error_code = 0;
      PCRE2_SIZE error_offset = 0;
      codes_[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(sources[i]), PCRE2_ZERO_TERMINATED,
                                PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error_code, &error_offset,
                                nullptr);
      if (codes_[i] == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        release();
        throw std::logic_error(std::string("scene pattern does not compile: ") +
                               reinterpret_cast<const char*>(message));
      }
      // Without JIT support the interpreter runs the same pattern.
      pcre2_jit_compile(codes_[i], PCRE2_JIT_COMPLETE);
      int group = pcre2_substring_number_from_name(codes_[i], reinterpret_cast<PCRE2_SPTR>("val"));
      value_groups_[i] = static_cast<std::uint32_t>(group);
    }
  }
  ~PatternSet() { release(); }
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

  const pcre2_code* code(std::size_t i) const { return codes_[i]; }
  std::uint32_t value_group(std::size_t i) const { return value_groups_[i]; }

 private:
  void release() {
    for (pcre2_code*& code : codes_) {
      pcre2_code_free(code);
      code = nullptr;
    }
  }
  std::array<pcre2_code*, PATTERN_COUNT> codes_{};
  std::array<std::uint32_t, PATTERN_COUNT> value_groups_{};
};

// Compiled on first use and never changed afterwards.
const PatternSet& pattern_set() {
  static const PatternSet patterns;
  return patterns;
}

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;


// An open file, closed when dropped.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens `path` for reading without blocking on a FIFO. Returns 0, or the
  // errno value of the failure: EISDIR for a folder, EINVAL for anything
  // else that is not a regular file.
  int open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) return errno;
    if (::fstat(fd_, &info_) != 0) return errno;
    if (S_ISDIR(info_.st_mode)) return EISDIR;
    if (!S_ISREG(info_.st_mode)) return EINVAL;
    return 0;
  }

  // Reads up to `size` bytes at `offset`; 0 only at the end of the file,
  // -1 with errno set on a failure.
  ssize_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const {
    for (;;) {
      ssize_t count = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (count >= 0 || errno != EINTR) return count;
    }
  }

  int fd() const noexcept { return fd_; }
  std::pair<dev_t, ino_t> identity() const { return {info_.st_dev, info_.st_ino}; }
  std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }
  double modified() const {
    return static_cast<double>(info_.st_mtim.tv_sec) +
           static_cast<double>(info_.st_mtim.tv_nsec) * 1e-9;
  }

 private:
  int fd_ = -1;
  struct stat info_ {};
};

// Brings the pages of `length` bytes at `data` into the page table (reading
// them from the file if need be); false with errno set on a failure. A
// system without MADV_POPULATE_READ (Linux before 5.14, or its headers)
// leaves it to the page faults.
bool populate(char* data, std::size_t length) {
#if defined(MADV_POPULATE_READ)
  if (::madvise(data, length, MADV_POPULATE_READ) == 0) return true;
  return errno == EINVAL;
#else
  static_cast<void>(data);
  static_cast<void>(length);
  return true;
#endif
}

// Populates the next window of a file on a second thread and checks it as
// UTF-8 there, so that the page-table work, the wait for memory and most of
// the check are done while the scanning thread works on the window before.
// The window lies in a span mapped by the scanning thread, which keeps it
// mapped until the job is taken or dropped.
class WindowAhead {
 public:
  WindowAhead() : thread_([this] { run(); }) {}
  WindowAhead(const WindowAhead&) = delete;
  WindowAhead& operator=(const WindowAhead&) = delete;
  ~WindowAhead() {
    drop();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Starts populating the `length` bytes at `data`, offset `start` of a
  // file; drops any job asked for before.
  void ask(char* data, std::uint64_t start, std::size_t length) {
    drop();
    {
      std::lock_guard lock(mutex_);
      job_ = Job{data, start, length, false, {0, 0}, JobState::ASKED};
    }
    changed_.notify_all();
  }

  // Waits for the job asked for; true when it was this window and its
  // pages are in. `checked` is set to the offsets of the window's part
  // found well-formed as UTF-8 (an empty range when none).
  bool take(const char* data, std::uint64_t start, std::size_t length,
            std::pair<std::uint64_t, std::uint64_t>& checked) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return job_.state != JobState::ASKED; });
    checked = {0, 0};
    if (job_.state == JobState::NONE) return false;
    job_.state = JobState::NONE;
    if (job_.data != data || job_.start != start || job_.length != length || !job_.populated)
      return false;
    checked = job_.checked;
    return true;
  }

  // Waits for any job asked for: its span may be unmapped next.
  void drop() {
    std::pair<std::uint64_t, std::uint64_t> ignored;
    take(nullptr, 0, 0, ignored);
  }

 private:
  enum class JobState { NONE, ASKED, DONE };
  struct Job {
    char* data = nullptr;
    std::uint64_t start = 0;
    std::size_t length = 0;
    bool populated = false;
    std::pair<std::uint64_t, std::uint64_t> checked{0, 0};
    JobState state = JobState::NONE;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || job_.state == JobState::ASKED; });
      if (stopping_) return;
      Job job = job_;
      lock.unlock();
      job.populated = populate(job.data, job.length);
      job.checked = {0, 0};
      if (job.populated) {
        if (auto middle = well_formed_middle(std::string_view(job.data, job.length)))
          job.checked = {job.start + middle->first, job.start + middle->second};
      }
      lock.lock();
      job_.populated = job.populated;
      job_.checked = job.checked;
      job_.state = JobState::DONE;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Job job_;
  bool stopping_ = false;
  std::thread thread_;
};

// A window of a file, moved along the file as it is read. The file is
// mapped in spans of 64 MB (address space only) and the window's pages are
// brought in when it moves there and let go when it moves on, so that only
// the window's pages are resident. Mapping and unmapping take the process's
// address-space lock for writing, which would hold up the other scanning
// thread; bringing pages in and letting them go do not.
class MappedWindow {
 public:
  MappedWindow() = default;
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;
  ~MappedWindow() { release(); }

  // Unmaps the span; any job asked of a WindowAhead for it must have been
  // taken or dropped.
  void release() {
    if (span_ != nullptr) ::munmap(span_, span_length_);
    span_ = nullptr;
    length_ = 0;
    checked_ = {0, 0};
  }

  // The offsets of the window's part that the second thread found
  // well-formed as UTF-8 (an empty range when none).
  std::pair<std::uint64_t, std::uint64_t> checked() const { return checked_; }

  // Points `out` at up to `want` bytes of `file` at `offset`; returns how
  // many (0 at the end of the file), or -1 with errno set on a failure. The
  // window after the new one is asked of `ahead`, unless it is null.
  ssize_t at(const OpenFile& file, std::uint64_t offset, std::size_t want, const char*& out,
             WindowAhead* ahead) {
    if (offset >= file.size()) return 0;
    if (length_ == 0 || offset < start_ || offset >= start_ + length_) {
      let_go();
      if (!move_to(file, offset - offset % WINDOW_ALIGNMENT, ahead)) return -1;
    }
    out = span_ + (offset - span_start_);
    return static_cast<ssize_t>(std::min<std::uint64_t>(want, start_ + length_ - offset));
  }

 private:
  // Lets the window's pages go; the span stays mapped.
  void let_go() {
    if (length_ != 0) ::madvise(span_ + (start_ - span_start_), length_, MADV_DONTNEED);
    length_ = 0;
  }

  // Moves the window to `start`, mapping its span if need be and bringing
  // its pages in, unless `ahead` did so already; asks `ahead` for the next
  // window of the span.
  bool move_to(const OpenFile& file, std::uint64_t start, WindowAhead* ahead) {
    const std::uint64_t span_start = start - start % SPAN_SIZE;
    if (span_ == nullptr || span_start != span_start_) {
      // A window asked ahead lies in the span about to go.
      if (ahead != nullptr) ahead->drop();
      release();
      span_length_ =
          static_cast<std::size_t>(std::min<std::uint64_t>(SPAN_SIZE, file.size() - span_start));
      void* span = ::mmap(nullptr, span_length_, PROT_READ, MAP_PRIVATE, file.fd(),
                          static_cast<off_t>(span_start));
      if (span == MAP_FAILED) return false;
      span_ = static_cast<char*>(span);
      span_start_ = span_start;
      ::madvise(span_, span_length_, MADV_SEQUENTIAL);
#if defined(MADV_NOHUGEPAGE)
      // A huge page of the page cache would be mapped whole, 2 MB for a
      // window of 1.
      ::madvise(span_, span_length_, MADV_NOHUGEPAGE);
#endif
    }
    start_ = start;
    length_ = window_length(start);
    char* data = span_ + (start_ - span_start_);
    checked_ = {0, 0};
    if (ahead == nullptr || !ahead->take(data, start_, length_, checked_)) {
      if (!populate(data, length_)) {
        length_ = 0;
        return false;
      }
    }
    if (ahead != nullptr && start_ + length_ < span_start_ + span_length_)
      ahead->ask(data + length_, start_ + length_, window_length(start_ + length_));
    return true;
  }

  // The window's length at `start`: up to WINDOW_SIZE, within the span.
  std::size_t window_length(std::uint64_t start) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(WINDOW_SIZE, span_start_ + span_length_ - start));
  }

  static constexpr std::uint64_t SPAN_SIZE = std::uint64_t{64} << 20;
  static constexpr std::size_t WINDOW_SIZE = std::size_t{1} << 20;
  // A multiple of every page size in use.
  static constexpr std::size_t WINDOW_ALIGNMENT = std::size_t{64} << 10;

  char* span_ = nullptr;
  std::uint64_t span_start_ = 0;
  std::size_t span_length_ = 0;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;  // 0 while no window is in
  std::pair<std::uint64_t, std::uint64_t> checked_{0, 0};
};

std::string not_utf8_message(const std::filesystem::path& path, std::uint64_t offset) {
  return "The scene file " + path.string() + " is not valid UTF-8 at byte offset " +
         std::to_string(offset);
}

std::string scene_text_message(SceneTextError::Kind kind, const std::filesystem::path& path,
                               int error, std::uint64_t offset) {
  switch (kind) {
    case SceneTextError::Kind::OPEN:
      return "Cannot open the scene file " + path.string() + ": " + errno_text(error);
    case SceneTextError::Kind::READ:
      return "Cannot read the scene file " + path.string() + ": " + errno_text(error);
    case SceneTextError::Kind::NOT_UTF8:
      break;
  }
  return not_utf8_message(path, offset);
}

// What is known about a line from its first bytes.
enum class LineKind { CANDIDATE, NOT_CANDIDATE, UNDECIDED };

// What a candidate line may begin with after its white space: the seven
// keywords in PatternIndex order, then the include directive.
constexpr std::array<std::string_view, PATTERN_COUNT + 1> CANDIDATE_WORDS = {
    "file=",     "shader_file=", "img_file=",  "anim_start=",
    "anim_end=", "img_width=",   "img_height=", "#include"};

// Bytes that may begin white space: ASCII white space as any Unicode-aware
// engine reads it, and every non-ASCII byte.
inline bool may_be_space(unsigned char byte) {
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20) || byte >= 0x80;
}

// Classifies the first `size` bytes of a line; `complete` says whether they
// are the whole line. `space_end` is where the run of possible white space
// was last found to end (0 at first), so a line fed in pieces is not
// re-read from its start. For a candidate, `word_end` is where its keyword
// (or `#include`) ends.
LineKind classify_line(const char* data, std::size_t size, bool complete, std::size_t& space_end,
                       std::size_t& word_end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (size == 0) return complete ? LineKind::NOT_CANDIDATE : LineKind::UNDECIDED;
  bool directive = data[0] == '#';
  if (!directive && !may_be_space(bytes[0])) return LineKind::NOT_CANDIDATE;
  std::size_t pos = directive ? 0 : std::max<std::size_t>(space_end, 1);
  while (!directive && pos < size && may_be_space(bytes[pos])) ++pos;
  space_end = pos;
  if (pos == size) return complete ? LineKind::NOT_CANDIDATE : LineKind::UNDECIDED;
  // Every keyword begins with one of these; most lines are settled here.
  char first = data[pos];
  if (first != 'f' && first != 's' && first != 'i' && first != 'a' && first != '#') {
    return LineKind::NOT_CANDIDATE;
  }
  std::string_view rest(data + pos, size - pos);
  bool may_become = false;
  for (std::string_view word : CANDIDATE_WORDS) {
    if (rest.size() >= word.size()) {
      if (rest.substr(0, word.size()) == word) {
        word_end = pos + word.size();
        return LineKind::CANDIDATE;
      }
    } else if (word.substr(0, rest.size()) == rest) {
      may_become = true;
    }
  }
  return may_become && !complete ? LineKind::UNDECIDED : LineKind::NOT_CANDIDATE;
}

// The name of an `#include "NAME"` line (spaces or tabs before `#include`
// and between it and the quote, anything after the closing quote), if the
// line is one. `too_long` tells a name longer than the longest value.
std::optional<std::string_view> include_name(std::string_view line, bool& too_long) {
  too_long = false;
  std::size_t pos = line.find_first_not_of(" \t");
  constexpr std::string_view DIRECTIVE = "#include";
  if (pos == std::string_view::npos || line.substr(pos, DIRECTIVE.size()) != DIRECTIVE)
    return std::nullopt;
  pos = line.find_first_not_of(" \t", pos + DIRECTIVE.size());
  if (pos == std::string_view::npos || line[pos] != '"') return std::nullopt;
  std::size_t close = line.find('"', pos + 1);
  std::size_t length = (close == std::string_view::npos ? line.size() : close) - (pos + 1);
  if (length > VRaySceneParser::MAX_VALUE_BYTES) {
    too_long = true;
    return std::nullopt;
  }
  if (close == std::string_view::npos || length == 0) return std::nullopt;
  return line.substr(pos + 1, length);
}

// The folder of a "/" path: the text before the last "/", trailing "/"
// removed unless only "/" remain; empty without a "/".
std::string_view folder_of(std::string_view path) {
  std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return {};
  std::string_view head = path.substr(0, last + 1);
  if (head.find_first_not_of('/') == std::string_view::npos) return head;
  return head.substr(0, head.find_last_not_of('/') + 1);
}

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The scan result being built, and the rules that each line applies to it.
class ScanState {
 public:
  // `scene` is the path the scene's own lines come with.
  explicit ScanState(std::filesystem::path scene)
      : match_data_(pcre2_match_data_create(4, nullptr)), scene_(std::move(scene)) {
    if (!match_data_) throw std::bad_alloc();
  }

  // Applies the patterns of `patterns` (bit i set for each PatternIndex i
  // to try) to one line (with its LF, if it has one) of the file `path`.
  // Takes no more lines once the scan has failed.
  void scan_line(std::string_view line, std::uint64_t line_number,
                 const std::filesystem::path& path, unsigned patterns) {
    if (failure_) return;
    std::string_view value;
    auto found = [&](PatternIndex index) {
      return ((patterns >> index) & 1) != 0 && match(index, line, value);
    };
    if (found(FILE_PATH) && fits(value, line_number, path)) add_asset(value, path);
    if (found(SHADER_FILE_PATH) && fits(value, line_number, path)) add_asset(value, path);
    if (found(IMG_FILE) && fits(value, line_number, path)) {
      std::string output = with_forward_slashes(value);
      output_folder_ = std::string(folder_of(output));
      output_file_ = output.substr(output.rfind('/') + 1);
    }
    bool frames_read = false;
    if (found(ANIM_START)) {
      if (!read_number(value, line_number, path, frame_start_)) return;
      frames_read = true;
    }
    if (found(ANIM_END)) {
      if (!read_number(value, line_number, path, frame_end_)) return;
      frames_read = true;
    }
    // Only a line that sets a frame number can change the frames text.
    if (frames_read && frame_start_ && *frame_start_ != 0) {
      frames_ = std::to_string(*frame_start_);
      if (frame_end_ && *frame_end_ != 0) frames_ += " " + std::to_string(*frame_end_);
    }
    if (found(IMG_WIDTH) && !read_number(value, line_number, path, output_width_)) return;
    if (found(IMG_HEIGHT) && !read_number(value, line_number, path, output_height_)) return;
  }

  // Ends the scan with `message` unless it has failed already.
  void fail(std::string message) {
    if (!failure_) failure_ = std::move(message);
  }
  void fail_value_too_long(std::uint64_t line_number, const std::filesystem::path& path) {
    fail("The scene file " + path.string() + " holds a value longer than " +
         std::to_string(VRaySceneParser::MAX_VALUE_BYTES) + " bytes on line " +
         std::to_string(line_number));
  }
  bool failed() const { return failure_.has_value(); }

  // The scan result, or else the failure's message.
  void finish(Json& result, std::optional<std::string>& failure,
              std::unordered_map<std::string, std::size_t>& asset_sources,
              std::vector<std::filesystem::path>& sources) && {
    failure = std::move(failure_);
    if (failure) return;
    asset_sources = std::move(asset_sources_);
    sources = std::move(sources_);
    // Moved out node by node, so the texts are never held twice.
    std::vector<std::string> asset_files;
    asset_files.reserve(asset_files_.size());
    while (!asset_files_.empty())
      asset_files.push_back(std::move(asset_files_.extract(asset_files_.begin()).value()));
    seen_folders_.clear();
    std::sort(asset_files.begin(), asset_files.end());
    result = Json::object();
    result["asset_files"] = moved_into_json(asset_files);
    result["asset_folders"] = moved_into_json(asset_folders_);
    result["frame_start"] = optional_json(frame_start_);
    result["frame_end"] = optional_json(frame_end_);
    result["frames"] = frames_;
    result["output_width"] = optional_json(output_width_);
    result["output_height"] = optional_json(output_height_);
    result["output_file"] = optional_json(output_file_);
    result["output_folder"] = optional_json(output_folder_);
  }

 private:
  // A JSON array of `texts`, each moved in.
  static Json moved_into_json(std::vector<std::string>& texts) {
    Json::array_t array;
    array.reserve(texts.size());
    for (std::string& text : texts) array.emplace_back(std::move(text));
    texts.clear();
    return Json(std::move(array));
  }

  template <typename T>
  static Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
  }

  bool match(PatternIndex index, std::string_view line, std::string_view& value) {
    const PatternSet& patterns = pattern_set();
    int rc = pcre2_match(patterns.code(index), reinterpret_cast<PCRE2_SPTR>(line.data()),
                         line.size(), 0, PCRE2_NO_UTF_CHECK, match_data_.get(), nullptr);
    if (rc <= 0) return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_.get());
    std::uint32_t group = patterns.value_group(index);
    value = line.substr(ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]);
    return true;
  }

  bool fits(std::string_view value, std::uint64_t line_number, const std::filesystem::path& path) {
    if (value.size() <= VRaySceneParser::MAX_VALUE_BYTES) return true;
    fail_value_too_long(line_number, path);
    return false;
  }

  bool read_number(std::string_view digits, std::uint64_t line_number,
                   const std::filesystem::path& path, std::optional<std::int64_t>& target) {
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      fail("The scene file " + path.string() +
           " holds a number too large for a 64-bit integer on line " +
           std::to_string(line_number));
      return false;
    }
    target = number;
    return true;
  }

  void add_asset(std::string_view value, const std::filesystem::path& path) {
    asset_path_.assign(value);
    // Every byte stored, so the loop runs without a branch per byte.
    for (char& c : asset_path_) c = c == '\\' ? '/' : c;
    // A known asset's folder was met with it.
    if (!asset_files_.insert(asset_path_).second) return;
    if (path.native() != scene_.native()) asset_sources_.emplace(asset_path_, source_of(path));
    asset_folder_.assign(folder_of(asset_path_));
    if (!seen_folders_.contains(asset_folder_)) {
      seen_folders_.insert(asset_folder_);
      asset_folders_.push_back(asset_folder_);
    }
  }

  // The place of the included file `path` in sources_: the last one when
  // it is that file, as the assets of one file come one after another.
  std::size_t source_of(const std::filesystem::path& path) {
    if (sources_.empty() || sources_.back().native() != path.native()) sources_.push_back(path);
    return sources_.size() - 1;
  }

  MatchData match_data_;
  // Sorted once at the end; looked up on every asset line.
  std::unordered_set<std::string> asset_files_;
  // The included file each asset first met in one was met in, as its
  // place in sources_.
  std::unordered_map<std::string, std::size_t> asset_sources_;
  std::vector<std::filesystem::path> sources_;
  std::filesystem::path scene_;
  std::vector<std::string> asset_folders_;
  std::unordered_set<std::string> seen_folders_;
  // Reused for each asset line, so a known asset costs no allocation.
  std::string asset_path_;
  std::string asset_folder_;
  std::optional<std::int64_t> frame_start_;
  std::optional<std::int64_t> frame_end_;
  std::string frames_;
  std::optional<std::int64_t> output_width_;
  std::optional<std::int64_t> output_height_;
  std::optional<std::string> output_file_;
  std::optional<std::string> output_folder_;
  std::optional<std::string> failure_;
};

// Which patterns are tried on a line: all seven, or only the one whose
// keyword follows the line's leading run of bytes that may be white space.
// Each pattern is anchored at the line's start, where its \s+ takes only
// white space, and its keyword begins with a letter that is none: so the
// keyword of any match begins right where that run ends, and the other six
// patterns cannot match the line.
enum class Patterns { EVERY, BY_KEYWORD };

constexpr unsigned EVERY_PATTERN = (1U << PATTERN_COUNT) - 1;

// The patterns of `which` for `line`, as bits by PatternIndex.
unsigned patterns_for(std::string_view line, Patterns which) {
  if (which == Patterns::EVERY) return EVERY_PATTERN;
  std::size_t pos = 0;
  while (pos < line.size() && may_be_space(static_cast<unsigned char>(line[pos]))) ++pos;
  const std::string_view rest = line.substr(pos);
  for (std::size_t i = 0; i < PATTERN_COUNT; ++i)
    if (rest.starts_with(CANDIDATE_WORDS[i])) return 1U << i;
  return 0;
}

// Applies one whole line (with its LF, if it has one) of the file `path`:
// an include line gives its name, any other line goes to the patterns.
std::optional<std::string> take_line(ScanState& state, std::string_view line,
                                     std::uint64_t line_number, const std::filesystem::path& path,
                                     Patterns which) {
  if (state.failed()) return std::nullopt;
  bool too_long = false;
  if (auto name = include_name(line, too_long)) return std::string(*name);
  if (too_long) {
    state.fail_value_too_long(line_number, path);
  } else {
    state.scan_line(line, line_number, path, patterns_for(line, which));
  }
  return std::nullopt;
}

// The candidate lines of the second part of a scene, kept in order while
// another thread scans it, to be given to the scan state once the lines
// before them are done.
class LineRecorder {
 public:
  struct Line {
    std::string text;  // with its LF, if it has one
    std::uint64_t number;  // counted from the part's first line, 1
  };

  // Keeps `line`; true when the part's scan is to stop after it: at an
  // include line, whose file is read before the lines after it, and once
  // MAX_BYTES of text are kept.
  bool keep(std::string_view line, std::uint64_t number) {
    bytes_ += line.size();
    lines_.push_back({std::string(line), number});
    bool too_long = false;
    return include_name(line, too_long).has_value() || bytes_ > MAX_BYTES;
  }
  std::vector<Line>& lines() { return lines_; }

 private:
  static constexpr std::size_t MAX_BYTES = std::size_t{1} << 20;
  std::vector<Line> lines_;
  std::size_t bytes_ = 0;
};

// Cuts one file's blocks into lines (CR LF, CR and LF each end one, read as
// LF) and gives the candidate lines to the scan state, or to a recorder.
// Feeding stops after an include line, whose name is then
// `pending_include`, or after a line the recorder stops at.
class LineFeeder {
 public:
  LineFeeder(ScanState& state, const std::filesystem::path& path)
      : state_(&state), path_(path) {}
  LineFeeder(LineRecorder& recorder, const std::filesystem::path& path, std::uint64_t start)
      : recorder_(&recorder), path_(path), line_start_(start) {}

  // Takes lines from `data`, the file's bytes at `offset`, and returns how
  // many bytes it took: all of them, or those up to and including the end
  // of an include line or of a line the recorder stops at.
  std::size_t feed(const char* data, std::size_t size, std::uint64_t offset) {
    const char* end = data + size;
    const char* pos = data;
    if (skip_lf_) {
      skip_lf_ = false;
      if (pos < end && *pos == '\n') {
        ++pos;
        ++line_start_;
      }
    }
    const char* next_lf = find(pos, end, '\n');
    const char* next_cr = find(pos, end, '\r');
    while (pos < end) {
      if (chunks_ && carry_ == Carry::NONE && end - pos >= 64) {
        const PlainRun run = plain_run(pos, end);
        line_number_ += run.lines;
        line_start_ = offset + static_cast<std::uint64_t>(pos - data) + run.line_start;
        pos += run.bytes;
        if (run.line_goes_on) carry_ = Carry::SKIP;
        skip_lf_ = run.after_cr;
        if (pos == end) return size;
      }
      if (next_lf < pos) next_lf = find(pos, end, '\n');
      if (next_cr < pos) next_cr = find(pos, end, '\r');
      const char* line_end = std::min(next_lf, next_cr);
      if (line_end == end) {
        take_piece(pos, end);
        return size;
      }
      take_line_end(pos, line_end);
      pos = line_end + 1;
      if (*line_end == '\r') {
        if (pos == end) {
          skip_lf_ = true;
        } else if (*pos == '\n') {
          ++pos;
        }
      }
      line_start_ = offset + static_cast<std::uint64_t>(pos - data);
      if (pending_include_ || stopped_) return static_cast<std::size_t>(pos - data);
    }
    return size;
  }

  // Ends the last line, which has no line end.
  void finish() {
    if (carry_ == Carry::KEEP || carry_ == Carry::CUT) {
      std::size_t word_end = 0;
      if (carry_ == Carry::CUT || classify_line(line_.data(), line_.size(), true, space_end_,
                                                word_end) == LineKind::CANDIDATE) {
        take(line_);
      }
    }
    carry_ = Carry::NONE;
  }

  // The name of the include line that stopped feeding, taken once.
  std::optional<std::string> take_include() { return std::exchange(pending_include_, {}); }

  // True once the recorder has stopped feeding.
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

  static const char* find(const char* from, const char* end, char byte) {
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
  }

  // The rest of a line up to its line end at `line_end`.
  void take_line_end(const char* begin, const char* line_end) {
    std::size_t size = static_cast<std::size_t>(line_end - begin);
    std::size_t word_end = 0;
    if (carry_ == Carry::NONE) {
      std::size_t space_end = 0;
      if (classify_line(begin, size, true, space_end, word_end) == LineKind::CANDIDATE) {
        line_.assign(begin, size);
        take_held_line(true);
      }
    } else if (carry_ == Carry::KEEP) {
      line_.append(begin, size);
      if (classify_line(line_.data(), line_.size(), true, space_end_, word_end) ==
          LineKind::CANDIDATE) {
        take_held_line(true);
      }
    } else if (carry_ == Carry::CUT) {
      take_held_line(false);
    }
    line_.clear();
    carry_ = Carry::NONE;
    space_end_ = 0;
    ++line_number_;
  }

  void take_held_line(bool whole) {
    if (whole) line_.push_back('\n');
    take(line_);
  }

  void take(std::string_view line) {
    if (recorder_ != nullptr) {
      stopped_ = recorder_->keep(line, line_number_);
    } else {
      pending_include_ = take_line(*state_, line, line_number_, path_, Patterns::BY_KEYWORD);
    }
  }

  // A piece of a line that goes on in the next block.
  void take_piece(const char* begin, const char* end) {
    if (carry_ == Carry::SKIP || carry_ == Carry::CUT) return;
    std::size_t size = static_cast<std::size_t>(end - begin);
    std::size_t word_end = 0;
    if (carry_ == Carry::NONE) {
      // Looked at in place first: most pieces are the start of a long line
      // that is no candidate.
      LineKind kind = classify_line(begin, size, false, space_end_, word_end);
      if (kind == LineKind::NOT_CANDIDATE) {
        carry_ = Carry::SKIP;
        return;
      }
      line_.assign(begin, kind == LineKind::CANDIDATE
                              ? std::min(size, kept_length(begin, word_end) + 1)
                              : size);
      carry_ = Carry::KEEP;
    } else {
      line_.append(begin, size);
    }
    LineKind kind = classify_line(line_.data(), line_.size(), false, space_end_, word_end);
    if (kind == LineKind::UNDECIDED && space_end_ > VRaySceneParser::MAX_VALUE_BYTES)
      kind = shorten_indent();
    if (kind == LineKind::NOT_CANDIDATE) {
      line_.clear();
      carry_ = Carry::SKIP;
    } else if (kind == LineKind::CANDIDATE && line_.size() > kept_length(line_.data(), word_end)) {
      line_.resize(kept_length(line_.data(), word_end));
      carry_ = Carry::CUT;
    }
  }

  // Keeps a long indent of a line fed in pieces short: its white space
  // (all of it but a sequence cut by the piece's end) becomes one space, or
  // one vertical tab where it holds more than spaces and tabs, which every
  // pattern and the include rule read as they read the whole indent. An
  // indent holding anything but white space makes the line no candidate.
  LineKind shorten_indent() {
    std::string_view indent(line_.data(), space_end_);
    indent.remove_suffix(utf8_incomplete_tail(indent));
    if (!strip_unicode_space(indent).empty()) return LineKind::NOT_CANDIDATE;
    bool plain = indent.find_first_not_of(" \t") == std::string_view::npos;
    line_.replace(0, indent.size(), 1, plain ? ' ' : '\v');
    space_end_ -= indent.size() - 1;
    return LineKind::UNDECIDED;
  }

  // How much of a candidate line is kept at most: an opening quote (or the
  // white space and quote of an include), the longest value and one byte
  // more. The patterns find no more in the line's full length than in this
  // start of it, and a longer value shows as one.
  std::size_t kept_length(const char* line, std::size_t word_end) const {
    std::size_t keep = word_end + 2 + VRaySceneParser::MAX_VALUE_BYTES;
    return line[space_end_] == '#' ? keep + MAX_INCLUDE_GAP : keep;
  }

  // White space kept between `#include` and its quote in a line cut short.
  static constexpr std::size_t MAX_INCLUDE_GAP = 64;

  ScanState* state_ = nullptr;
  LineRecorder* recorder_ = nullptr;
  // Whether runs of lines that are no candidates are passed over in bulk.
  bool chunks_ = plain_run_supported();
  const std::filesystem::path& path_;
  std::uint64_t line_start_ = 0;
  bool stopped_ = false;
  std::string line_;
  Carry carry_ = Carry::NONE;
  std::size_t space_end_ = 0;
  bool skip_lf_ = false;
  std::uint64_t line_number_ = 1;
  std::optional<std::string> pending_include_;
};

// The files a scan has opened, and what it has learnt of the included ones.
class IncludeBook {
 public:
  explicit IncludeBook(const OpenFile& scene)
      : last_modified_(scene.modified()), seen_{scene.identity()} {}

  // Opens the file that the include line `name` of the file `including`
  // names. True when it is to be read now; false when it was read before or
  // cannot be opened (then it is recorded as not found).
  bool open(const std::filesystem::path& including, std::string_view name, OpenFile& file,
            std::filesystem::path& path, std::size_t& record) {
    path = (including.parent_path() / std::filesystem::path(name)).lexically_normal();
    if (file.open(path) != 0) {
      if (missing_.insert(path).second) files_.push_back({path, false});
      return false;
    }
    if (!seen_.insert(file.identity()).second) return false;
    record = files_.size();
    files_.push_back({path, true});
    last_modified_ = std::max(last_modified_, file.modified());
    return true;
  }

  // The file opened as `record` failed while it was read.
  void mark_unreadable(std::size_t record) { files_[record].found = false; }

  std::vector<IncludedFile>& files() { return files_; }
  double last_modified() const { return last_modified_; }

 private:
  std::vector<IncludedFile> files_;
  double last_modified_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::set<std::filesystem::path> missing_;
};

// Opens the scene file itself; throws SceneTextError.
void open_scene(const std::filesystem::path& path, OpenFile& file) {
  if (int error = file.open(path)) {
    bool opened = error == EISDIR || error == EINVAL;
    throw SceneTextError(opened ? SceneTextError::Kind::READ : SceneTextError::Kind::OPEN, path,
                         error, 0);
  }
}

// Reads a whole file into `text`; false with errno set on a failure.
bool read_whole(const OpenFile& file, std::string& text, std::size_t block_size) {
  std::vector<char> buffer(block_size);
  for (;;) {
    ssize_t count = file.read_at(buffer.data(), buffer.size(), text.size());
    if (count < 0) return false;
    if (count == 0) return true;
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

void reference_include(ScanState& state, IncludeBook& book,
                       const std::filesystem::path& including, const std::string& name,
                       std::size_t block_size);

// Takes the lines of `text`, the content of the file `path`, that end
// before `end`, following include lines.
void reference_lines(ScanState& state, IncludeBook& book, const std::filesystem::path& path,
                     const std::string& text, std::size_t end, std::size_t block_size) {
  std::uint64_t line_number = 1;
  std::size_t pos = 0;
  std::string line;
  while (pos < text.size() && !state.failed()) {
    std::size_t line_end = text.find_first_of("\r\n", pos);
    std::optional<std::string> include;
    if (line_end == std::string::npos) {
      if (end < text.size()) return;
      include = take_line(state, std::string_view(text).substr(pos), line_number, path,
                          Patterns::EVERY);
      pos = text.size();
    } else {
      if (line_end >= end) return;
      line.assign(text, pos, line_end - pos);
      line.push_back('\n');
      include = take_line(state, line, line_number, path, Patterns::EVERY);
      ++line_number;
      pos = line_end + 1;
      if (text[line_end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    if (include) reference_include(state, book, path, *include, block_size);
  }
}

void reference_include(ScanState& state, IncludeBook& book,
                       const std::filesystem::path& including, const std::string& name,
                       std::size_t block_size) {
  OpenFile file;
  std::filesystem::path path;
  std::size_t record = 0;
  if (!book.open(including, name, file, path, record)) return;
  std::string text;
  if (!read_whole(file, text, block_size)) {
    book.mark_unreadable(record);
    return;
  }
  std::optional<std::size_t> bad = find_invalid_utf8(text);
  reference_lines(state, book, path, text, bad.value_or(text.size()), block_size);
  if (bad) state.fail(not_utf8_message(path, *bad));
}


// Where the second part of a big scene begins: the first line start after
// `from`, looked for within a MB; 0 when there is none.
std::uint64_t part_start(const OpenFile& file, std::uint64_t from) {
  std::array<char, 64 * 1024> buffer;
  constexpr std::uint64_t LOOKED_AT = std::uint64_t{1} << 20;
  for (std::uint64_t at = from; at < from + LOOKED_AT;) {
    const ssize_t count = file.read_at(buffer.data(), buffer.size(), at);
    if (count <= 0) return 0;
    const void* lf = std::memchr(buffer.data(), '\n', static_cast<std::size_t>(count));
    if (lf != nullptr) {
      const std::uint64_t start = at + static_cast<std::uint64_t>(
                                           static_cast<const char*>(lf) - buffer.data()) + 1;
      return start < file.size() ? start : 0;
    }
    at += static_cast<std::uint64_t>(count);
  }
  return 0;
}

// The second part of a big scene, from a line start to its end, scanned on
// a thread of its own while the scanning thread reads the first part. Its
// candidate lines are recorded, not yet applied: they are given to the scan
// state once the first part (and the files it includes) is done. It stops
// early, at the start of a line, at an include line (recorded; the scan
// reads the included file, then goes on after it), when it has recorded
// LineRecorder's limit, at a block that is not valid UTF-8 or cannot be
// read, and when cancelled: the scanning thread then reads on from there
// itself, so every failure is found and reported as a one-part scan would.
class SecondPart {
 public:
  SecondPart(const OpenFile& file, const std::filesystem::path& path, std::uint64_t begin,
             std::size_t block_size)
      : thread_([this, &file, &path, begin, block_size] { run(file, path, begin, block_size); }) {}
  SecondPart(const SecondPart&) = delete;
  SecondPart& operator=(const SecondPart&) = delete;
  ~SecondPart() {
    cancelled_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the part's scan; rethrows what it threw.
  void wait() {
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

  std::vector<LineRecorder::Line>& lines() { return recorder_.lines(); }
  // Where the part's scan stopped: the start of a line, or the file's end.
  std::uint64_t stop() const { return stop_; }
  // Lines ended between the part's start and `stop`.
  std::uint64_t lines_passed() const { return lines_passed_; }
  // Whether an LF at `stop` belongs to the line before.
  bool skips_lf() const { return skips_lf_; }

 private:
  void run(const OpenFile& file, const std::filesystem::path& path, std::uint64_t begin,
           std::size_t block_size) {
    try {
      LineFeeder feeder(recorder_, path, begin);
      Utf8Stream checker;
      checker.restart_at(begin);
      MappedWindow window;
      std::uint64_t offset = begin;
      bool at_end = false;
      while (!cancelled_ && !feeder.stopped()) {
        const char* data = nullptr;
        const ssize_t count = window.at(file, offset, block_size, data, nullptr);
        if (count < 0) break;
        if (count == 0) {
          if (!checker.finish()) {
            feeder.finish();
            at_end = true;
          }
          break;
        }
        const auto size = static_cast<std::size_t>(count);
        if (checker.feed(std::string_view(data, size))) break;
        offset += feeder.feed(data, size, offset);
      }
      stop_ = at_end ? file.size() : feeder.line_start();
      lines_passed_ = feeder.line_number() - 1;
      skips_lf_ = !at_end && feeder.skips_lf();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  LineRecorder recorder_;
  std::uint64_t stop_ = 0;
  std::uint64_t lines_passed_ = 0;
  bool skips_lf_ = false;
  std::exception_ptr error_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;  // last: started once the members above exist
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
  // One file being read: the scene at the bottom, the files it includes
  // above it.
  struct Source {
    OpenFile file;
    std::filesystem::path path;
    std::size_t record = 0;
    std::uint64_t offset = 0;
    Utf8Stream checker;
    std::unique_ptr<LineFeeder> feeder;
    MappedWindow window;
    // Where this thread stops reading the file: the second part's start,
    // until that part is taken in.
    std::uint64_t limit = UINT64_MAX;
  };
  auto scene = std::make_unique<Source>();
  open_scene(file_path_, scene->file);
  scene->path = file_path_;
  const std::uint64_t total = scene->file.size();
  IncludeBook book(scene->file);
  ScanState state(file_path_);
  scene->feeder = std::make_unique<LineFeeder>(state, scene->path);
  std::vector<std::unique_ptr<Source>> stack;
  stack.push_back(std::move(scene));
  // Declared after the stack: joined, its last window dropped, before any
  // file is closed.
  WindowAhead ahead;
  // A big file is read in two parts at once, the second on a thread of its
  // own, one file at a time: each thread maps and checks its own windows
  // then, with no window asked ahead for that file.
  std::unique_ptr<SecondPart> second;
  const Source* second_of = nullptr;  // the file whose second part is read
  auto split = [&](Source& source) {
    const std::uint64_t size = source.file.size();
    if (second || size < split_min_bytes_) return;
    if (const std::uint64_t begin = part_start(source.file, size / 2)) {
      source.limit = begin;
      second = std::make_unique<SecondPart>(source.file, source.path, begin, block_size_);
      second_of = &source;
    }
  };
  // Closes the files above the first `keep` of the stack, once their
  // windows and second part are let go.
  auto keep_files = [&](std::size_t keep) {
    ahead.drop();
    for (std::size_t i = keep; i < stack.size(); ++i) {
      if (stack[i].get() == second_of) {
        second.reset();
        second_of = nullptr;
      }
    }
    stack.resize(keep);
  };
  split(*stack.front());

  auto push_include = [&](const std::filesystem::path& including, const std::string& name) {
    auto next = std::make_unique<Source>();
    if (!book.open(including, name, next->file, next->path, next->record)) return;
    next->feeder = std::make_unique<LineFeeder>(state, next->path);
    stack.push_back(std::move(next));
    split(*stack.back());
  };
  auto not_utf8 = [&](Source& source, std::uint64_t offset) {
    if (stack.size() == 1)
      throw SceneTextError(SceneTextError::Kind::NOT_UTF8, file_path_, 0, offset);
    state.fail(not_utf8_message(source.path, offset));
  };

  while (!stack.empty()) {
    Source& source = *stack.back();
    const bool is_scene = stack.size() == 1;
    const bool in_two_parts = &source == second_of;
    if (in_two_parts && source.offset == source.limit) {
      // The first part is done: the second part's lines are taken in, and
      // the file is read on from where that part's scan stopped.
      second->wait();
      const std::uint64_t before = source.feeder->line_number() - 1;
      std::optional<std::string> include;
      for (const LineRecorder::Line& line : second->lines())
        include = take_line(state, line.text, before + line.number, source.path,
                            Patterns::BY_KEYWORD);
      source.feeder->continue_at(before + second->lines_passed() + 1, second->skips_lf());
      source.offset = second->stop();
      source.checker.restart_at(source.offset);
      source.limit = UINT64_MAX;
      second.reset();
      second_of = nullptr;
      if (is_scene && progress) progress(source.offset, std::max(total, source.offset));
      if (include) {
        ahead.drop();
        source.window.release();
        push_include(source.path, *include);
      }
      continue;
    }
    const char* data = nullptr;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(block_size_, source.limit - source.offset));
    ssize_t count = source.window.at(source.file, source.offset, want, data,
                                     in_two_parts ? nullptr : &ahead);
    if (count < 0) {
      if (is_scene) throw SceneTextError(SceneTextError::Kind::READ, file_path_, errno, 0);
      book.mark_unreadable(source.record);
      keep_files(stack.size() - 1);
      continue;
    }
    if (count == 0) {
      std::optional<std::string> include;
      if (auto bad = source.checker.finish()) {
        not_utf8(source, *bad);
      } else if (!state.failed()) {
        source.feeder->finish();
        include = source.feeder->take_include();
      }
      std::filesystem::path including = std::move(source.path);
      keep_files(stack.size() - 1);
      if (include) push_include(including, *include);
      continue;
    }
    const auto size = static_cast<std::size_t>(count);
    source.checker.trust(source.window.checked().first, source.window.checked().second);
    std::optional<std::uint64_t> bad = source.checker.feed(std::string_view(data, size));
    if (bad && is_scene) not_utf8(source, *bad);
    // Lines are taken up to the first invalid byte, which ends the scan.
    std::size_t valid = bad ? static_cast<std::size_t>(*bad - std::min(*bad, source.offset)) : size;
    if (!state.failed()) {
      std::size_t taken = source.feeder->feed(data, valid, source.offset);
      if (std::optional<std::string> include = source.feeder->take_include()) {
        // This file goes on from the byte after the include line once the
        // included file is read; its window is let go meanwhile.
        source.offset += taken;
        source.checker.restart_at(source.offset);
        ahead.drop();
        source.window.release();
        push_include(source.path, *include);
        continue;
      }
    }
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
  OpenFile scene;
  open_scene(file_path_, scene);
  std::string text;
  if (!read_whole(scene, text, block_size_))
    throw SceneTextError(SceneTextError::Kind::READ, file_path_, errno, 0);
  if (auto bad = find_invalid_utf8(text))
    throw SceneTextError(SceneTextError::Kind::NOT_UTF8, file_path_, 0, *bad);
  IncludeBook book(scene);
  ScanState state(file_path_);
  reference_lines(state, book, file_path_, text, text.size(), block_size_);

  SceneScan scan;
  std::move(state).finish(scan.result_, scan.failure_, scan.asset_sources_, scan.sources_);
  scan.included_files_ = std::move(book.files());
  scan.last_modified_ = book.last_modified();
  return scan;
}

Json VRaySceneParser::parse_reference() const { return scan_reference().result(); }

}  // namespace quillbarrow
