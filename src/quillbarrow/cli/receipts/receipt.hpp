#pragma once
// The receipt of an accepted submission: one JSON file in the user's state
// folder that keeps what was sent (the request itself), to whom, and the
// files it depended on as they were, so that it can be listed, compared
// with the disk and sent again.

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/cli/receipts/file_record.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

struct Receipt {
  std::chrono::system_clock::time_point submitted_at;
  std::string agent_url;  // as the tool used it; the receipt leaves out a password
  std::string project_name;
  std::string job_file;  // absolute
  Json request;          // the body sent to /project-submit
  std::vector<FileRecord> files;
};

// The folder of the receipts: $XDG_STATE_HOME/quillbarrow-cli/receipts when
// XDG_STATE_HOME is an absolute path, else ~/.local/state/quillbarrow-cli/
// receipts, the home folder being $HOME or, when that is unset or empty,
// the user's entry in the password database. Does not touch the disk
// beyond that lookup. Throws FileError when no home folder is known.
std::filesystem::path receipts_folder();

// `time` in UTC as RFC 3339 with milliseconds: "2024-05-01T12:01:02.345Z".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// `url` without the password of its user information, if it has one:
// "http://user:secret@host" gives "http://user@host".
std::string url_without_password(std::string_view url);

// The receipt's JSON object, its members in this order: "tool_version",
// "submitted_at", "agent_url" (without a password), "project_name",
// "job_file", "request", "jobs" (each job's "name" and "id", from the
// request) and "files".
Json receipt_document(const Receipt& receipt);

// The receipt's file name: the submission time to the millisecond (UTC,
// without separators that a file system may refuse), the project name made
// safe for a file name and the first job's id, then ".json":
// "20240501T120102.345Z_ep1_0b6c….json".
std::string receipt_file_name(const Receipt& receipt);

// Writes the receipt under its name in `folder` (made, with its parents,
// when missing), whole or not at all, never over an existing file or
// through a link. Returns its path. Throws FileError.
std::filesystem::path write_receipt(const std::filesystem::path& folder, const Receipt& receipt);

// Writes the receipt as write_receipt does and prints "Receipt: PATH" on
// `err`; when it cannot be written (`folder` empty: no receipts folder is
// known), prints the warning with the reason instead. The submission it
// records stands either way: throws nothing the file system can cause.
void write_receipt_or_warn(const std::filesystem::path& folder, const Receipt& receipt,
                           std::ostream& err);

}  // namespace quillbarrow::cli
