#pragma once
// One submission: a named project with its jobs, the file sets to upload and
// the watch files that say which results to download where, and the two
// request bodies built from them (submit request and upload request).

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillbarrow/model/job.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/model/watch_file.hpp"

namespace quillbarrow {

// Why a text cannot be a project name, whose text roots every remote path
// of the project ("/" and the name): these would leave or blur that root,
// or cannot be carried by the request.
enum class ProjectNameFault {
  BLANK,              // empty, or only white space
  NOT_UTF8,           // the request is JSON text and cannot carry it
  CONTROL_CHARACTER,  // C0, DEL or C1
  BACKSLASH,          // a separator where paths are written with backslashes
  DOT_COMPONENT,      // a "." or ".." between "/" separators
};

// The first fault of `name` in the order above, or nothing when it can be a
// project name. Names with "/" between plain components are accepted.
std::optional<ProjectNameFault> project_name_fault(std::string_view name);

// `name` made into one folder name that stays inside the folder it is
// joined to: every "/" and "\\" (a separator on one platform or another)
// becomes "_", and a name of only dots and spaces ("..", ". ", and the
// empty name too) gets every character made "_", as such a name means the
// folder itself or its parent (Windows drops trailing dots and spaces).
std::string one_folder_name(std::string_view name);

// The remote folder that roots every remote path of the project named
// `name`: "/" and the name.
std::string remote_root_of(std::string_view name);

class Project {
 public:
  // The optional constructor arguments; empty texts mean "not given".
  struct Options {
    std::string name = {};
    std::string submission_name = {};
    std::string output_folder_name = {};
    std::string description = {};
    Json params = Json::object();
  };

  // The files uploaded from one local folder to one remote folder.
  struct FileSet {
    std::string local_root;          // absolute, normalised local folder
    std::string remote_root;         // remote folder, as the caller gave it
    std::vector<std::string> files;  // paths relative to the local root, "/"-separated

    // The file-set object: "localRoot", "remoteRoot", "files".
    Json serialize() const;
  };

  // Makes a project stamped with the current local date and time. Throws
  // std::invalid_argument when `options.params` is not a JSON object, and
  // std::filesystem::filesystem_error when the current working folder (needed
  // for a relative `project_folder`) cannot be read.
  Project(const std::filesystem::path& project_folder, Options options);
  // As above, with every option left empty.
  explicit Project(const std::filesystem::path& project_folder);
  // As above, with the given local date and time in place of the current one.
  Project(const std::filesystem::path& project_folder, Options options, std::tm local_timestamp);

  // Jobs point back to their project: a project is neither copied nor moved.
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  // Takes ownership of `job`, sets its project and appends it; returns the
  // job, whose address stays valid as long as the project. Throws
  // std::invalid_argument for a null job.
  Job& add_jobs(std::unique_ptr<Job> job);

  // Adds `files`, a listing of `local_folder` (paths relative to it), to the
  // file set of (`local_folder`, `remote_folder`) as they stand, without
  // looking at the disk; names that are not valid UTF-8 are skipped and "\\"
  // becomes "/". Throws as add_files.
  void add_listed_files(const std::filesystem::path& local_folder,
                        const std::string& remote_folder, const std::vector<std::string>& files);

  // Appends the watch files in the order given.
  void add_watch_files(std::vector<WatchFile> watch_files);

  const std::string& name() const noexcept { return name_; }
  const std::string& submission_name() const noexcept { return submission_name_; }
  const std::string& description() const noexcept { return description_; }
  // The project folder, absolute and lexically normalised, no trailing
  // separator except for a file-system root.
  const std::string& local_root() const noexcept { return local_root_; }
  // "/" followed by the project name.
  const std::string& remote_root() const noexcept { return remote_root_; }
  // The output folder's name; by default the submission name with ":" made
  // "_", as one folder name (one_folder_name).
  const std::string& remote_output_folder_name() const noexcept {
    return remote_output_folder_name_;
  }
  // The remote folder the results land in: the remote root, or the folder
  // below it named by an explicit output folder name.
  const std::string& remote_output_folder() const noexcept { return remote_output_folder_; }
  const Json& params() const noexcept { return params_; }
  const std::vector<std::unique_ptr<Job>>& jobs() const noexcept { return jobs_; }
  // The file sets in the order their keys were first made.
  const std::vector<FileSet>& file_sets() const noexcept { return file_sets_; }
  // The watch files added with add_watch_files.
  const std::vector<WatchFile>& watch_files() const noexcept { return watch_files_; }
  // The watch file used when none was added.
  const WatchFile& watch_files_default() const noexcept { return watch_files_default_; }
  bool skip_upload() const noexcept { return skip_upload_; }
  void set_skip_upload(bool skip) noexcept { skip_upload_ = skip; }
  bool skip_auto_download() const noexcept { return skip_auto_download_; }
  void set_skip_auto_download(bool skip) noexcept { skip_auto_download_ = skip; }

  // The submit request's text in the JSON text form, written one job at a
  // time without the request's whole JSON value. Serialises every job, which
  // updates each job's own parameters (see Job::serialize). Throws
  // nlohmann's type_error for a text that is not valid UTF-8.
  std::string serialize_text();
  // The submit request as a JSON value: serialize_text's, read back.
  Json serialize();
  // The upload request: {"upload": [every file-set object]}.
  Json upload_serialize() const;


  // -----------------------------------------------------------------------
  // Kept as the interface offers them, though no command calls them: the
  // submit command hands the project a listing of its folder it has made
  // (add_listed_files) and its jobs one at a time.

  // Sets each job's project in order, then appends them all. Throws
  // std::invalid_argument, adding none, when one of them is null.
  void add_jobs(std::vector<std::unique_ptr<Job>> jobs);

  // Adds files to the file set of (`local_folder`, `remote_folder`), making
  // the set if needed. Each given path (relative ones joined to the folder)
  // is listed, relative to the folder, when it names a regular file and its
  // text begins with the absolute, normalised folder's text; other paths are
  // skipped. With no paths, every file below the folder is listed relative to
  // the project's local root. Names that are not valid UTF-8 are skipped, as
  // the agent cannot be told them. File-system failures skip what they
  // touch; the only throw is std::filesystem::filesystem_error when a
  // relative folder needs the working folder and it cannot be read.
  void add_files(const std::filesystem::path& local_folder, const std::string& remote_folder,
                 const std::vector<std::string>& file_paths = {});

  // Always true: a project makes no checks of its own.
  bool validate() const noexcept { return true; }

  // The two roots under the interface's other names.
  const std::string& LocalRoot() const noexcept { return local_root_; }
  const std::string& RemoteRoot() const noexcept { return remote_root_; }

 private:
  FileSet& file_set_for(const std::string& local_folder, const std::string& remote_folder);
  void add_checked_files(FileSet& file_set, const std::filesystem::path& folder,
                         const std::vector<std::string>& file_paths) const;
  void add_walked_files(FileSet& file_set, const std::filesystem::path& folder) const;
  Json watch_file_object() const;
  // The "project_files" member: the one file set's object, an array of
  // several, or an empty object.
  Json project_files_object() const;

  std::string local_root_;
  std::string name_;
  std::string submission_name_;
  std::string remote_root_;
  Json params_;
  std::string remote_output_folder_name_;
  std::string remote_output_folder_;
  JobContext job_context_;  // what every job's object takes from the project
  std::string description_;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<FileSet> file_sets_;
  std::unordered_map<std::string, std::size_t> file_set_index_;  // "{folder}#{remote}"
  std::vector<WatchFile> watch_files_;
  bool skip_upload_ = false;
  bool skip_auto_download_ = false;
  WatchFile watch_files_default_;
};

}  // namespace quillbarrow
