#pragma once
// Reading what replay, diff and history take: a receipt, the object that
// `submit --dry-run --json` prints, or a bare request as sent to the agent.
// One loader reads all three and says which it found.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillbarrow/cli/receipts/file_record.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// The largest file the loader reads. A request lists every uploaded file,
// so a huge folder gives a large one, but not one near this size.
inline constexpr std::size_t MAX_RECORD_BYTES = std::size_t{512} << 20;

struct SubmissionRecord {
  enum class Kind {
    RECEIPT,       // a receipt: the request and the files it depended on
    DRY_RUN_PLAN,  // a --dry-run --json object: the request and its "inputs"
    BARE_REQUEST,  // a request alone: no list of files
  };
  Kind kind = Kind::BARE_REQUEST;
  Json document;  // the file's whole object
  Json request;   // its request (for a bare request, the document itself)
  std::optional<std::vector<FileRecord>> files;  // none for a bare request
  // The job file: a receipt's "job_file"; the first of a plan's inputs,
  // which begin with it; none for a bare request.
  std::optional<std::string> job_file;
};

// Reads the file at `path`. Throws FileError when it cannot be read (or is
// larger than MAX_RECORD_BYTES) and RecordError when it is none of the
// three: not JSON, or a receipt or plan without its members, or a request
// without a "project_request" object whose "name" is a text and whose "jobs"
// are objects with a text "id" and "name".
SubmissionRecord load_submission_record(const std::filesystem::path& path);

// The same, from a document already read.
SubmissionRecord submission_record_from(Json document);

}  // namespace quillbarrow::cli
