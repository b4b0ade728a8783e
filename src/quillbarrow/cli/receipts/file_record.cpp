/*
 * Turns file paths into records of size, nanosecond modification time and an optional content
 * hash, writes and reads them as a JSON array, and compares stored records with the disk.
 * record_files and changed_files both rest on regular_file_state, so links are followed and
 * anything but a regular file counts as absent. file_records_json and file_records_from_json use
 * the same four keys. The changes point into the records vector passed to changed_files, which
 * must outlive them.
 */
#include "quillbarrow/cli/receipts/file_record.hpp"

#include <sys/stat.h>

#include <string_view>
#include <unordered_set>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

// What stat() says of a regular file; nothing for any other entry or none.
struct FileState {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
};

std::optional<FileState> regular_file_state(const std::string& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // Seconds and nanoseconds fold into one count: 1700000000 s and 250000000 ns give
  // 1700000000250000000, which fits int64.
  return FileState{static_cast<std::uintmax_t>(status.st_size),
                   std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 +
                       std::int64_t{status.st_mtim.tv_nsec}};
}

bool is_hex_digest(const std::string& text) {
  // Only lower-case digits pass, so an upper-case digest is rejected when read back.
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One record of a "files" array, or RecordError.
FileRecord record_from_json(const Json& entry, std::string_view what, std::size_t index) {
  auto fail = [&](std::string_view why) -> RecordError {
    // Entries count from one in messages, so index 2 of a "files" array reads as "files" entry 3.
    return RecordError(concat({"\"", what, "\" entry ", std::to_string(index + 1), " ", why}));
  };
  if (!entry.is_object()) throw fail("is not an object");
  const auto path = entry.find("path");
  const auto size = entry.find("size");
  const auto mtime = entry.find("mtime_ns");
  const auto hash = entry.find("xxh3_128");
  if (path == entry.end() || !path->is_string() ||
      !std::filesystem::path(path->get<std::string>()).is_absolute())
    throw fail("has no absolute \"path\"");
  if (size == entry.end() || !size->is_number_unsigned())
    throw fail("has no whole \"size\" of zero or more");
  if (mtime == entry.end() || !mtime->is_number_integer())
    throw fail("has no whole \"mtime_ns\"");
  // The key must be present; null is accepted and read back as no hash.
  if (hash == entry.end() || !(hash->is_null() || (hash->is_string() &&
                                                   is_hex_digest(hash->get<std::string>()))))
    throw fail("has no \"xxh3_128\" of 32 hex digits or null");
  FileRecord record{path->get<std::string>(), size->get<std::uintmax_t>(),
                    mtime->get<std::int64_t>(), std::nullopt};
  if (hash->is_string()) record.xxh3_128 = hash->get<std::string>();
  return record;
}

}  // namespace

std::vector<FileRecord> record_files(const std::vector<std::string>& paths, bool hash_all) {
  std::vector<FileRecord> records;
  // The views point into `paths`, which outlives the loop. Invalid UTF-8 is tested first, so such
  // a path is never inserted; a repeated path keeps only its first place.
  std::unordered_set<std::string_view> seen;  // the texts of `paths`, not copies
  FileHasher hasher;
  for (const std::string& path : paths) {
    if (find_invalid_utf8(path) || !seen.insert(path).second) continue;
    std::optional<FileState> state = regular_file_state(path);
    if (!state) continue;
    FileRecord record{path, state->size, state->mtime_ns, std::nullopt};
    if (hash_all || state->size <= HASHED_SIZE_LIMIT) {
      try {
        record.xxh3_128 = hasher.hash(path);
      } catch (const FileError&) {
        // Recorded all the same: a hash is a help, not a condition.
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

Json file_records_json(const std::vector<FileRecord>& records) {
  Json array = Json::array();
  for (const FileRecord& record : records) {
    Json entry = Json::object();
    entry["path"] = record.path;
    entry["size"] = record.size;
    entry["mtime_ns"] = record.mtime_ns;
    entry["xxh3_128"] = record.xxh3_128 ? Json(*record.xxh3_128) : Json(nullptr);
    array.push_back(std::move(entry));
  }
  return array;
}

std::vector<FileRecord> file_records_from_json(const Json& array, std::string_view what) {
  if (!array.is_array()) throw RecordError(concat({"\"", what, "\" is not an array"}));
  std::vector<FileRecord> records;
  records.reserve(array.size());
  for (std::size_t index = 0; index < array.size(); ++index)
    records.push_back(record_from_json(array[index], what, index));
  return records;
}

std::vector<FileChange> changed_files(const std::vector<FileRecord>& records, bool verify) {
  std::vector<FileChange> changes;
  std::optional<FileHasher> hasher;
  // Whether the file's content hashes as recorded; false when it cannot be
  // read.
  auto same_content = [&](const FileRecord& record) {
    // Created only on the first record that needs hashing, so a check that compares just sizes and
    // times builds none.
    if (!hasher) hasher.emplace();
    try {
      return hasher->hash(record.path) == *record.xxh3_128;
    } catch (const FileError&) {
      return false;
    }
  };
  for (const FileRecord& record : records) {
    std::optional<FileState> state = regular_file_state(record.path);
    // Checks run from cheapest to dearest and the first match decides: missing, size, time without
    // a hash, then a hash comparison only when the time differs or verify is set. Example: size 10
    // recorded and 12 now gives SIZE with size_now 12; same size, new time, same hash gives no
    // change.
    if (!state) {
      changes.push_back({&record, FileChange::Kind::MISSING, 0});
    } else if (state->size != record.size) {
      changes.push_back({&record, FileChange::Kind::SIZE, state->size});
    } else if (state->mtime_ns != record.mtime_ns && !record.xxh3_128) {
      changes.push_back({&record, FileChange::Kind::MODIFIED, state->size});
    } else if ((state->mtime_ns != record.mtime_ns || verify) && record.xxh3_128 &&
               !same_content(record)) {
      changes.push_back({&record, FileChange::Kind::CONTENT, state->size});
    }
  }
  return changes;
}

std::string change_line(const FileChange& change) {
  const std::string path = escape_control(change.record->path);
  switch (change.kind) {
    case FileChange::Kind::SIZE:
      return messages::file_size_changed(path, change.record->size, change.size_now);
    case FileChange::Kind::MODIFIED:
      return messages::file_modified(path);
    case FileChange::Kind::CONTENT:
      return messages::file_content_changed(path);
    case FileChange::Kind::MISSING:
      // MISSING falls out to the return below, which also covers a value outside the enum.
      break;
  }
  return messages::file_missing(path);
}

}  // namespace quillbarrow::cli
