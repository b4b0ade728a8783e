#pragma once
// The commands that read receipts without the agent: `history`, which lists
// them, and `diff`, which compares one's recorded files with the disk.

#include <filesystem>
#include <ostream>

#include "quillbarrow/cli/command/command_line.hpp"

namespace quillbarrow::cli {

// Where the commands print, and the folder of the receipts.
struct RecordsEnvironment {
  std::ostream& out;
  std::ostream& err;
  std::filesystem::path receipts_folder;
};

// Prints the receipts of the folder (only those of `args.project_name` when
// given), newest first: one line each (time, project, submission name,
// number of jobs, receipt path), or with --json one JSON array on one line
// of {"project_name", "submission_name", "submitted_at", "receipt", "jobs"}.
// A missing folder lists nothing; a receipt that cannot be read is passed
// over with a line on `err`. Returns 0.
int run_history(const HistoryArgs& args, RecordsEnvironment& environment);

// Compares the files recorded in `args.file` (a receipt or a plan) with the
// disk and prints one line on `out` for each that changed or is missing.
// Returns 0 when none did, 1 when one did, and 2 after one "Error: " line on
// `err` when the file cannot be read, is malformed or lists no files.
int run_diff(const DiffArgs& args, RecordsEnvironment& environment);

}  // namespace quillbarrow::cli
