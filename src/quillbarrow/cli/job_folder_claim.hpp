#pragma once
// What a submission that writes in its job folder does there before its
// flow begins: it locks the folder for its whole length, so that a second
// submission in the same folder cannot delete or overwrite the step files
// the first one is sending, and it removes the temporary files that writes
// cut short left behind.

#include <chrono>
#include <optional>
#include <ostream>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/files/folder_lock_posix.hpp"

namespace quillbarrow::cli {

// How long a submission waits for another one to leave its job folder.
inline constexpr std::chrono::seconds JOB_FOLDER_LOCK_WAIT{5};

// How old a temporary file must be before it counts as left behind: a write
// takes seconds, so nothing that old is still being written.
inline constexpr std::chrono::hours STALE_TEMPORARY_AGE{24};

// Claims the job folder of a submission that writes there (no dry run, the
// job file given as an absolute path): locks it through a lock file in
// lock_files_folder(), waiting up to `wait` for another submission with a
// note on `err`, and removes the stale temporary files in it. Returns the
// lock; nothing for a run that writes nothing, or a folder that cannot be
// locked here (no folder for lock files, a read-only one, no such job
// folder), which is no failure. Throws FolderBusyError with the line to
// print when the folder stayed locked.
std::optional<FolderLock> claim_job_folder(const SubmitArgs& args, std::ostream& err,
                                           std::chrono::milliseconds wait = JOB_FOLDER_LOCK_WAIT);

}  // namespace quillbarrow::cli
