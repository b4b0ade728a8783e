#pragma once
// The job folder as one submission sees it: listed once, then kept up to
// date with what the submission itself deletes and writes there. Two kinds
// share this seam: the disk folder, whose writes and deletions happen, and
// the dry-run overlay, which records them and answers as the folder will be
// once a real run has made them, touching nothing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbarrow/files/folder_walk.hpp"

namespace quillbarrow {

// The names of the step files a submission writes beside its job file; each
// is this prefix and the step's number from 1.
inline constexpr std::string_view STEP_FILE_PREFIX = "__qb_step";

// What a name in the folder is, links followed.
enum class EntryKind { ABSENT, REGULAR_FILE, FOLDER, OTHER };

// A regular file below the folder: its "/"-separated path relative to the
// folder, and its size in bytes.
struct FolderFile {
  std::string path;
  std::uintmax_t size = 0;
};

class JobFolder {
 public:
  virtual ~JobFolder() = default;
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return folder_; }

  // The regular files (links followed) with UTF-8 names that `options`
  // walks below the folder, sorted by path, as the folder stands after this
  // submission's own deletions and writes. Entries directly in the folder
  // come from its one listing; subfolders are walked when asked for. A
  // folder that cannot be listed holds nothing. Never throws for a
  // file-system failure.
  std::vector<FolderFile> regular_files(WalkOptions options);

  // The size of the regular file at `relative` (a path below the folder),
  // or nothing when no regular file is there.
  std::optional<std::uintmax_t> regular_file_size(const std::string& relative);

  // What the entry `name` directly in the folder is, links followed.
  EntryKind kind(const std::string& name);

  // The errno value that would keep this submission from writing its files
  // in the folder, or 0: the disk folder creates and removes a temporary
  // file there as its writes would; the overlay, which writes nothing, only
  // checks the folder's permissions (a read-only file system included).
  int write_error() const;

  // Deletes every entry but a folder whose name begins with
  // STEP_FILE_PREFIX directly in the folder, except the one named `keep`
  // (the job file itself); folders of such a name and anything in subfolders
  // stay. An entry that has vanished is passed over; a missing folder holds
  // nothing to delete. Throws FileError naming an entry that cannot be
  // deleted, or the folder when it cannot be listed.
  void clear_step_files(std::string_view keep);

  // Writes `content` whole under `name` in the folder, replacing whatever
  // entry has that name (never writing through it). Throws FileError with
  // `failure`, ": " and the reason.
  void write_replacing(const std::string& name, std::string_view content,
                       const std::string& failure);

  // Writes `content` under `name` when nothing has that name, or an empty
  // regular file (a write that failed midway); anything else is left
  // untouched. Returns true when it was written. Throws as write_replacing.
  bool write_if_absent(const std::string& name, std::string_view content,
                       const std::string& failure);

 protected:
  explicit JobFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The effects themselves; the listing is kept up to date around them. The
  // overlay's write_entry_if_absent tells whether a write would happen.
  virtual void delete_entry(const std::filesystem::path& entry) = 0;
  virtual void write_entry_replacing(const std::filesystem::path& file, std::string_view content,
                                     const std::string& failure) = 0;
  virtual bool write_entry_if_absent(const std::filesystem::path& file, std::string_view content,
                                     const std::string& failure) = 0;
  // True for the overlay: a file it writes is answered for by its recorded
  // size, as nothing is on disk.
  virtual bool records_writes() const noexcept = 0;

 private:
  // One name directly in the folder. `written_size` is set for a file the
  // overlay would have written; everything else is looked at on disk.
  struct Entry {
    bool listed_folder = false;  // a folder (not a link to one) when listed
    std::optional<std::uintmax_t> written_size;
  };

  // Lists the folder on first use.
  void list();
  // Notes that `name` now holds a file of `size` bytes written by this run.
  void record_write(const std::string& name, std::uintmax_t size);
  void add_file(std::vector<FolderFile>& files, const std::string& relative,
                const Entry* written) const;

  std::filesystem::path folder_;
  bool listed_ = false;
  std::optional<std::string> listing_failure_;  // why the folder could not be listed
  std::map<std::string, Entry> entries_;
  // The walks of subfolders, by name and whether hidden names were left out.
  std::map<std::pair<std::string, bool>, std::vector<std::string>> walks_;
};

// The job folder `folder` on disk.
std::unique_ptr<JobFolder> disk_job_folder(const std::filesystem::path& folder);

// The dry-run overlay of `folder`: lists it, writes and deletes nothing.
std::unique_ptr<JobFolder> dry_run_job_folder(const std::filesystem::path& folder);

// Deletes the step files in `job_file_folder` as JobFolder::clear_step_files
// does.
void clear_step_files(const std::filesystem::path& job_file_folder, std::string_view keep = {});

}  // namespace quillbarrow
