#pragma once
// The files a submission depends on, as a receipt records them (path, size,
// modification time, content hash), and the check of such records against
// the disk that replay and diff make.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillbarrow/files/file_hash.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// A receipt, a plan or a request that cannot be read as one: the message
// says what is wrong with it.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files up to this size are hashed when recorded; larger ones only when
// asked (--hash-all), so that a large scene costs no second read.
inline constexpr std::uintmax_t HASHED_SIZE_LIMIT = std::uintmax_t{64} << 20;

struct FileRecord {
  std::string path;  // absolute
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
  std::optional<std::string> xxh3_128;  // 32 hex digits; none when not hashed

  bool operator==(const FileRecord&) const = default;
};

// The records of the regular files (links followed) among `paths` (paths
// as text: a scene's thousands of assets cost a path object's parts
// several times over), each path once, in the order given; paths that name nothing, no regular file,
// or are no UTF-8 text (a JSON text cannot carry them) are left out. Each
// file up to HASHED_SIZE_LIMIT, or every one with `hash_all`, is hashed;
// one that cannot be read is recorded without a hash. Throws nothing the
// files can cause.
std::vector<FileRecord> record_files(const std::vector<std::string>& paths, bool hash_all);

// {"path", "size", "mtime_ns", "xxh3_128": hex or null} for each record.
Json file_records_json(const std::vector<FileRecord>& records);

// The records of such a JSON array. Throws RecordError naming what is
// malformed (`what` names the array: "files", "inputs").
std::vector<FileRecord> file_records_from_json(const Json& array, std::string_view what);

// A recorded file as the disk has it now.
struct FileChange {
  enum class Kind {
    SIZE,      // its size differs
    MODIFIED,  // same size, another modification time, and no hash to tell
    CONTENT,   // its content hashes differently
    MISSING,   // no regular file has its path
  };
  const FileRecord* record = nullptr;
  Kind kind = Kind::MISSING;
  std::uintmax_t size_now = 0;
};

// The records whose files are no longer as recorded, in the records' order.
// A file is compared by size and modification time; a modification time
// that differs is checked against the recorded hash when there is one (a
// file written again with the same content has not changed); with `verify`
// every hashed file's content is compared. A file that cannot be read for
// hashing counts as changed in content.
std::vector<FileChange> changed_files(const std::vector<FileRecord>& records, bool verify);

// The line that reports `change`: "changed: PATH (size 10 → 12)",
// "changed: PATH (modified)", "changed: PATH (content)" or "missing: PATH",
// the path with its control characters escaped.
std::string change_line(const FileChange& change);

}  // namespace quillbarrow::cli
