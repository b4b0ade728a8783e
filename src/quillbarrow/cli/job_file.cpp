#include "quillbarrow/cli/job_file.hpp"

// Job files are read through one fixed buffer. Each piece is checked as
// UTF-8 up to its last complete character; the bytes of a character cut by
// the buffer's end move to the buffer's front and are checked with the next
// piece, so the offset of a bad byte is exact and nothing else is kept
// unless the caller asks for the whole text.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/text.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t CHUNK_SIZE = 1 << 16;
constexpr std::string_view STEP_FILE_PREFIX = "__qb_step";
constexpr std::string_view RULE_MESSAGE =
    "Error: Please provide a valid job file as per the instructions - ";

std::string quoted(const fs::path& path) {
  // Built by appending: GCC 12 at -O3 warns falsely about "'" + text.
  std::string text = "'";
  text += path.string();
  text += '\'';
  return text;
}

FileError unreadable_error(const fs::path& path, std::string_view verb, int error) {
  std::string reason = error != 0 ? std::generic_category().message(error) : "unknown error";
  return FileError("cannot " + std::string(verb) + " job file " + quoted(path) + ": " + reason);
}

[[noreturn]] void throw_unreadable(const fs::path& path, std::string_view verb, int error) {
  throw unreadable_error(path, verb, error);
}

FileError not_utf8_error(const fs::path& path, std::uint64_t offset) {
  return FileError("job file " + quoted(path) + " is not UTF-8 text (invalid byte at offset " +
                   std::to_string(offset) + ")");
}

// Reads the file, checking that it is UTF-8, and appends it to `whole` when
// given. Throws FileError as parse_job_file describes.
void read_utf8_file(const fs::path& path, std::string* whole) {
  std::error_code status_error;
  if (fs::is_directory(path, status_error)) throw_unreadable(path, "open", EISDIR);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_unreadable(path, "open", errno);

  auto buffer = std::make_unique<char[]>(CHUNK_SIZE + 4);
  std::size_t carried = 0;      // bytes of a cut character at the buffer's front
  std::uint64_t buffer_at = 0;  // file offset of buffer[0]
  while (true) {
    errno = 0;
    in.read(buffer.get() + carried, CHUNK_SIZE);
    if (in.bad()) throw_unreadable(path, "read", errno);
    bool at_end = !in;
    std::string_view filled(buffer.get(), carried + static_cast<std::size_t>(in.gcount()));
    std::size_t held = at_end ? 0 : utf8_incomplete_tail(filled);
    std::string_view complete = filled.substr(0, filled.size() - held);
    if (auto bad = find_invalid_utf8(complete)) throw not_utf8_error(path, buffer_at + *bad);
    if (whole) whole->append(complete);
    std::memmove(buffer.get(), buffer.get() + complete.size(), held);
    buffer_at += complete.size();
    carried = held;
    if (at_end) return;
  }
}

struct Pcre2CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct Pcre2MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Something other than "-" first, then the line's first "-", then a letter
// in the Unicode sense (\p{L}: Lu, Ll, Lt, Lm, Lo). The run of non-hyphens
// cannot give back a hyphen, so the "-" matched is always the first one.
const pcre2_code* gromacs_first_line_pattern() {
  static const std::unique_ptr<pcre2_code, Pcre2CodeFree> code = [] {
    static constexpr char PATTERN[] = "[^-]+-\\p{L}";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(PATTERN), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_ANCHORED, &error, &offset, nullptr);
    if (compiled == nullptr) throw std::logic_error("the GROMACS line pattern does not compile");
    return std::unique_ptr<pcre2_code, Pcre2CodeFree>(compiled);
  }();
  return code.get();
}

bool gromacs_first_line_passes(const std::string& line) {
  const pcre2_code* pattern = gromacs_first_line_pattern();
  std::unique_ptr<pcre2_match_data, Pcre2MatchDataFree> match(
      pcre2_match_data_create_from_pattern(pattern, nullptr));
  if (!match) throw std::bad_alloc();
  // A line that is not UTF-8 gives an error code, which fails the rule too.
  return pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0,
                     match.get(), nullptr) >= 0;
}

bool namd_job_passes(const std::vector<std::string>& contents, const fs::path& job_folder) {
  if (contents.size() != 1) return false;
  fs::path named(contents.front());
  std::error_code error;
  return fs::exists(named.is_absolute() ? named : job_folder / named, error);
}

}  // namespace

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
      return unreadable_error(error.path(), "open", error.error());
    case SceneTextError::Kind::READ:
      return unreadable_error(error.path(), error.error() == EISDIR ? "open" : "read",
                              error.error());
    case SceneTextError::Kind::NOT_UTF8:
      break;
  }
  return not_utf8_error(error.path(), error.offset());
}

void clear_step_files(const fs::path& job_file_folder) {
  std::error_code error;
  fs::directory_iterator entries(job_file_folder, error);
  if (error == std::errc::no_such_file_or_directory) return;
  if (error)
    throw FileError("cannot list folder " + quoted(job_file_folder) + ": " + error.message());
  std::vector<fs::path> listed;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error)
      throw FileError("cannot list folder " + quoted(job_file_folder) + ": " + error.message());
    if (entries->path().filename().string().starts_with(STEP_FILE_PREFIX))
      listed.push_back(entries->path());
  }
  if (error)
    throw FileError("cannot list folder " + quoted(job_file_folder) + ": " + error.message());

  for (const fs::path& entry : listed) {
    fs::file_status status = fs::symlink_status(entry, error);
    if (error || !fs::exists(status)) continue;  // gone since it was listed
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
    fs::remove(entry, error);
    if (error && error != std::errc::no_such_file_or_directory)
      throw FileError("cannot delete step file " + quoted(entry) + ": " + error.message());
  }
}

std::optional<std::string> job_file_rule_failure(std::string_view product,
                                                 const std::vector<std::string>& job_file_contents,
                                                 const fs::path& job_folder) {
  if (job_file_contents.empty()) return std::nullopt;
  const std::string& first_line = job_file_contents.front();
  if (product == product::AMBER) {
    if (first_line.starts_with("pmemd.cuda") || first_line.starts_with("sander"))
      return std::nullopt;
    return std::string(RULE_MESSAGE) + std::string(instructions::AMBER);
  }
  if (product == product::GROMACS) {
    if (gromacs_first_line_passes(first_line)) return std::nullopt;
    return std::string(RULE_MESSAGE) + std::string(instructions::GROMACS);
  }
  if (product == product::NAMD) {
    if (namd_job_passes(job_file_contents, job_folder)) return std::nullopt;
    return std::string(RULE_MESSAGE) + std::string(instructions::NAMD);
  }
  return std::nullopt;
}

}  // namespace quillbarrow::cli
