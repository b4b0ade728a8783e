/*
 * Locks the job folder of a submission that writes there, then removes old temporary files in it.
 * Dry runs and relative or absent job files get nothing; without a lock-files folder, cleanup
 * still runs but no lock is returned.
 */
#include "quillbarrow/cli/job_folder_claim.hpp"

#include <filesystem>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/platform.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

std::optional<FolderLock> claim_job_folder(const SubmitArgs& args, std::ostream& err,
                                           std::chrono::milliseconds wait) {
  if (args.dry_run || !args.job_file) return std::nullopt;
  const std::filesystem::path job_file(*args.job_file);
  if (!job_file.is_absolute()) return std::nullopt;
  const std::filesystem::path folder = job_file.parent_path();
  const std::string shown = escape_control(folder.string());
  std::optional<FolderLock> lock;
  if (const auto lock_folder = lock_files_folder()) {
    try {
      lock = FolderLock::acquire(folder, *lock_folder, wait, [&] {
        // Rounded up, so a 500 ms wait is shown as 1 second, not 0.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        err << messages::job_folder_wait(shown, seconds) << std::endl;
      });
    } catch (const FolderBusyError&) {
      // Rethrown with the escaped folder in the printable line.
      throw FolderBusyError(messages::job_folder_busy(shown));
    }
  }
  // Runs whether or not a lock was taken.
  remove_stale_temporary_files(folder, STALE_TEMPORARY_AGE);
  return lock;
}

}  // namespace quillbarrow::cli
