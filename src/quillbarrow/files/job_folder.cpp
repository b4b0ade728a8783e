// The folder is listed once, on the first question or effect, and every
// later answer comes from that listing as this submission changes it: a
// submission asks about the folder many times (the asset report, the
// summary, the request), and each listing of a large folder costs a pass
// over all its entries. Entries are looked at on disk (a status call) only
// when their type or size is asked for; a subfolder is walked once, when a
// recursive listing first asks for it (the submission writes nothing
// below the folder itself).

#include "quillbarrow/files/job_folder.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/disk_entry.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

namespace fs = std::filesystem;

// Built by appending: GCC 12 at -O3 takes "'" + text for an overflow.
std::string quoted(const fs::path& path) {
  std::string text = "'";
  text.append(path.native());
  text.push_back('\'');
  return text;
}

bool is_hidden(const std::string& name) { return name.starts_with('.'); }

// The size of the regular file `path` (links followed), or nothing.
std::optional<std::uintmax_t> regular_size_on_disk(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

class DiskJobFolder final : public JobFolder {
 public:
  explicit DiskJobFolder(fs::path folder) : JobFolder(std::move(folder)) {}

 private:
  void delete_entry(const fs::path& entry) override {
    std::error_code error;
    fs::remove(entry, error);
    if (error && error != std::errc::no_such_file_or_directory)
      throw FileError("cannot delete step file " + quoted(entry) + ": " + error.message());
  }
  void write_entry_replacing(const fs::path& file, std::string_view content,
                             const std::string& failure) override {
    write_file_replacing(file, content, failure);
  }
  bool write_entry_if_absent(const fs::path& file, std::string_view content,
                             const std::string& failure) override {
    return write_file_if_absent(file, content, failure);
  }
  bool records_writes() const noexcept override { return false; }
};

class DryRunJobFolder final : public JobFolder {
 public:
  explicit DryRunJobFolder(fs::path folder) : JobFolder(std::move(folder)) {}

 private:
  void delete_entry(const fs::path& /*entry*/) override {}
  void write_entry_replacing(const fs::path& /*file*/, std::string_view /*content*/,
                             const std::string& /*failure*/) override {}
  bool write_entry_if_absent(const fs::path& file, std::string_view /*content*/,
                             const std::string& /*failure*/) override {
    return would_write_if_absent(file);
  }
  bool records_writes() const noexcept override { return true; }
};

}  // namespace

void JobFolder::list() {
  if (listed_) return;
  listed_ = true;
  std::error_code error;
  fs::directory_iterator entries(folder_, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    // The folder's one listing is also where a killed run's temporary files
    // are found and, by a run that writes here, removed.
    if (!records_writes() && remove_stale_temporary_file(entries->path(), STALE_TEMPORARY_AGE))
      continue;
    std::error_code type_error;
    const bool folder =
        entries->is_directory(type_error) && !entries->is_symlink(type_error) && !type_error;
    entries_.try_emplace(entries->path().filename().string(), Entry{folder, std::nullopt});
  }
  if (!error) return;
  entries_.clear();
  if (error != std::errc::no_such_file_or_directory)
    listing_failure_ = "cannot list folder " + quoted(folder_) + ": " + error.message();
}

void JobFolder::add_file(std::vector<FolderFile>& files, const std::string& relative,
                         const Entry* written) const {
  if (find_invalid_utf8(relative)) return;
  if (written && written->written_size) {
    files.push_back({relative, *written->written_size});
  } else if (std::optional<std::uintmax_t> size = regular_size_on_disk(folder_ / relative)) {
    files.push_back({relative, *size});
  }
}

std::vector<FolderFile> JobFolder::regular_files(WalkOptions options) {
  list();
  std::vector<FolderFile> files;
  for (const auto& [name, entry] : entries_) {
    if (options.skip_hidden && is_hidden(name)) continue;
    if (!entry.listed_folder) {
      add_file(files, name, &entry);
    } else if (options.recursive) {
      auto [walk, first] = walks_.try_emplace({name, options.skip_hidden});
      if (first) walk->second = walk_folder(folder_ / name, options, name + '/');
      for (const std::string& below : walk->second) add_file(files, below, nullptr);
    }
  }
  std::ranges::sort(files, {}, &FolderFile::path);
  return files;
}

std::optional<std::uintmax_t> JobFolder::regular_file_size(const std::string& relative) {
  list();
  if (relative.find('/') == std::string::npos && !listing_failure_) {
    auto entry = entries_.find(relative);
    if (entry == entries_.end()) return std::nullopt;
    if (entry->second.written_size) return entry->second.written_size;
  }
  return regular_size_on_disk(folder_ / relative);
}

EntryKind JobFolder::kind(const std::string& name) {
  list();
  auto entry = entries_.find(name);
  if (entry != entries_.end() && entry->second.written_size) return EntryKind::REGULAR_FILE;
  if (entry == entries_.end() && !listing_failure_) return EntryKind::ABSENT;
  std::error_code error;
  const fs::file_status status = fs::status(folder_ / name, error);
  if (!fs::exists(status)) return EntryKind::ABSENT;
  if (fs::is_regular_file(status)) return EntryKind::REGULAR_FILE;
  if (fs::is_directory(status)) return EntryKind::FOLDER;
  return EntryKind::OTHER;
}

int JobFolder::write_error() const { return folder_write_error(folder_, !records_writes()); }

void JobFolder::clear_step_files(std::string_view keep) {
  list();
  if (listing_failure_) {
    if (records_writes()) return;  // the dry run reports no folder failure of its own
    throw FileError(*listing_failure_);
  }
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const std::string& name = entry->first;
    if (!name.starts_with(STEP_FILE_PREFIX) || name == keep || entry->second.listed_folder) {
      ++entry;
      continue;
    }
    const fs::path path = folder_ / name;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) {
      entry = entries_.erase(entry);  // gone since it was listed
      continue;
    }
    if (fs::is_directory(status)) {
      ++entry;
      continue;
    }
    delete_entry(path);
    entry = entries_.erase(entry);
  }
}

void JobFolder::write_replacing(const std::string& name, std::string_view content,
                                const std::string& failure) {
  list();
  write_entry_replacing(folder_ / name, content, failure);
  record_write(name, content.size());
}

bool JobFolder::write_if_absent(const std::string& name, std::string_view content,
                                const std::string& failure) {
  list();
  auto known = entries_.find(name);
  bool written = false;
  if (!records_writes()) {
    written = write_entry_if_absent(folder_ / name, content, failure);
  } else if (known == entries_.end()) {
    // Not there, or deleted by this run; the folder that cannot be listed
    // is asked on disk.
    written = !listing_failure_ || write_entry_if_absent(folder_ / name, content, failure);
  } else if (known->second.written_size) {
    written = *known->second.written_size == 0;
  } else {
    written = write_entry_if_absent(folder_ / name, content, failure);
  }
  if (!written) return false;
  record_write(name, content.size());
  return true;
}

void JobFolder::record_write(const std::string& name, std::uintmax_t size) {
  Entry& entry = entries_[name];
  entry.listed_folder = false;
  entry.written_size = records_writes() ? std::optional<std::uintmax_t>(size) : std::nullopt;
}

std::unique_ptr<JobFolder> disk_job_folder(const fs::path& folder) {
  return std::make_unique<DiskJobFolder>(folder);
}

std::unique_ptr<JobFolder> dry_run_job_folder(const fs::path& folder) {
  return std::make_unique<DryRunJobFolder>(folder);
}

void clear_step_files(const fs::path& job_file_folder, std::string_view keep) {
  disk_job_folder(job_file_folder)->clear_step_files(keep);
}

}  // namespace quillbarrow
