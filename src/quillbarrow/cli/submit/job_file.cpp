#include "quillbarrow/cli/submit/job_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/cli/submit/scene_files.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/disk_entry.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/regex.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t BLOCK_SIZE = 1 << 16;

std::string quoted(const fs::path& path) { return concat({"'", path.string(), "'"}); }

constexpr std::string_view JOB_FILE = "job file";

FileError not_utf8_error(const fs::path& path, std::uint64_t offset) {
  return FileError("job file " + quoted(path) + " is not UTF-8 text (invalid byte at offset " +
                   std::to_string(offset) + ")");
}

// Reads the file block by block, checking that it is UTF-8, and appends it
// to `whole` when given. Throws FileError as parse_job_file describes.
void read_utf8_file(const fs::path& path, std::string* whole) {
  Utf8Stream checker;
  auto not_utf8 = [&](std::uint64_t offset) { throw not_utf8_error(path, offset); };
  read_file_blocks(path, JOB_FILE, BLOCK_SIZE, [&](std::string_view block) {
    if (auto bad = checker.feed(block)) not_utf8(*bad);
    if (whole) whole->append(block);
  });
  if (auto bad = checker.finish()) not_utf8(*bad);
}

// Whether a regular file at `path` can be opened for reading: 0, or the
// errno value. Opening does not wait, whatever the file is.
int open_error(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace

std::optional<JobFileFault> job_file_fault(const std::string& given,
                                           const fs::path& working_folder) {
  const fs::path path(given);
  if (!path.is_absolute()) {
    const std::string absolute =
        working_folder.empty() ? std::string() : (working_folder / path).lexically_normal().string();
    return JobFileFault{std::string(messages::JOB_FILE_NOT_ABSOLUTE),
                        messages::job_file_relative(given, absolute)};
  }
  const DiskEntry entry = look_at(path);
  if (entry.kind != DiskEntryKind::REGULAR_FILE)
    return JobFileFault{std::string(messages::JOB_FILE_NOT_A_FILE),
                        messages::job_file_entry(given, entry)};
  const std::string name = path.filename().string();
  if (name.starts_with(STEP_FILE_PREFIX) || name == SCENE_SUMMARY_NAME)
    return JobFileFault{messages::job_file_name_taken(name), {}};
  if (const int error = open_error(path))
    return JobFileFault{messages::job_file_unreadable(given, messages::open_failure_reason(error)),
                        {}};
  return std::nullopt;
}

bool amber_job_passes(const std::vector<std::string>& lines, const fs::path& /*job_folder*/) {
  return lines.front().starts_with("pmemd.cuda") || lines.front().starts_with("sander");
}

// Something other than "-" first, then the line's first "-", then a letter
// in the Unicode sense (\p{L}: Lu, Ll, Lt, Lm, Lo). The run of non-hyphens
// cannot give back a hyphen, so the "-" matched is always the first one.
bool gromacs_job_passes(const std::vector<std::string>& lines, const fs::path& /*job_folder*/) {
  Regex pattern("[^-]+-\\p{L}", PCRE2_UTF | PCRE2_ANCHORED);
  try {
    return pattern.matches(lines.front());
  } catch (const RegexError&) {
    return false;  // a line that is not UTF-8 fails the rule too
  }
}

bool namd_job_passes(const std::vector<std::string>& lines, const fs::path& job_folder) {
  if (lines.size() != 1) return false;
  fs::path named(lines.front());
  std::error_code error;
  return fs::exists(named.is_absolute() ? named : job_folder / named, error);
}

std::vector<std::string> parse_job_file(const fs::path& job_file_path) {
  std::string text;
  read_utf8_file(job_file_path, &text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    char c = text[at];
    if (c != '\n' && c != '\r') {
      ++at;
      continue;
    }
    lines.emplace_back(strip_unicode_space(std::string_view(text).substr(start, at - start)));
    at += c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    start = at;
  }
  if (start < text.size())
    lines.emplace_back(strip_unicode_space(std::string_view(text).substr(start)));
  return lines;
}

void check_job_file_text(const fs::path& job_file_path) { read_utf8_file(job_file_path, nullptr); }

FileError job_file_error(const SceneTextError& error) {
  switch (error.kind()) {
    case SceneTextError::Kind::OPEN:
      return file_access_error("open", JOB_FILE, error.path(), error.error());
    case SceneTextError::Kind::READ: {
      // A folder or another kind of entry is refused when it is opened.
      bool at_open = error.error() == EISDIR || error.error() == EINVAL;
      return file_access_error(at_open ? "open" : "read", JOB_FILE, error.path(), error.error());
    }
    case SceneTextError::Kind::NOT_UTF8:
      break;
  }
  return not_utf8_error(error.path(), error.offset());
}

std::optional<std::string> job_file_rule_failure(std::string_view product,
                                                 const std::vector<std::string>& job_file_contents,
                                                 const fs::path& job_folder) {
  return rule_failure(product_for(product), job_file_contents, job_folder);
}

}  // namespace quillbarrow::cli
