// The file walk is walk_folder's (folder_walk.hpp). Paths are related to
// each other lexically only: the project never resolves links or asks the
// disk what a path means beyond "is this a regular file" and "is this a
// folder".

#include "quillbarrow/model/project.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quillbarrow/files/file_probe.hpp"
#include "quillbarrow/files/folder_walk.hpp"
#include "quillbarrow/files/path_text.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {
namespace fs = std::filesystem;
namespace {

// The C locale's month abbreviations, used whatever the user's locale is.
constexpr std::array<const char*, 12> MONTH_ABBREVIATIONS = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The platform's path separator.
constexpr char SEPARATOR = static_cast<char>(fs::path::preferred_separator);

std::tm current_local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

// "%Y-%b-%d %H_%M_%S", e.g. "2021-Mar-07 09_05_30".
std::string timestamp_name(const std::tm& time) {
  if (time.tm_mon < 0 || time.tm_mon > 11) {
    throw std::invalid_argument("Timestamp month out of range: " + std::to_string(time.tm_mon));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%s-%02d %02d_%02d_%02d", time.tm_year + 1900,
                MONTH_ABBREVIATIONS[static_cast<std::size_t>(time.tm_mon)], time.tm_mday,
                time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

// `folder` made absolute against the working folder and normalised lexically,
// without a trailing separator unless it is a file-system root.
fs::path normalised_absolute(const fs::path& folder) {
  fs::path result = fs::absolute(folder.empty() ? fs::path(".") : folder).lexically_normal();
  if (result.has_relative_path() && !result.has_filename()) {
    result = result.parent_path();
  }
  return result;
}

std::string replaced(std::string text, char from, char to) {
  std::ranges::replace(text, from, to);
  return text;
}

// local_root/qb_results/submission_name, the name made one folder name so
// that the results land in a folder of their own below qb_results.
std::string default_download_path(const std::string& local_root,
                                  const std::string& submission_name) {
  return (fs::path(local_root) / "qb_results").string() + SEPARATOR +
         one_folder_name(submission_name);
}

bool is_control_character(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Whether `text` is an absolute path; where "/" is the only separator, a
// leading "/" decides it without building a path object.
bool is_absolute_path(const std::string& text) {
  if constexpr (SEPARATOR == '/') {
    return text.starts_with('/');
  } else {
    return fs::path(text).is_absolute();
  }
}

// True when `text` is one or more plain names joined by "/": no empty, "."
// or ".." component and no backslash, so it is its own normal form.
bool is_plain_relative(std::string_view text) {
  if (text.find('\\') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view component = text.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") {
      return false;
    }
    if (end == text.size()) {
      return true;
    }
    start = end + 1;
  }
}

// `file` relative to `folder`, computed from the normal forms of both. The
// common case, the folder's text, "/" and plain names, is answered from the
// text alone, which keeps long explicit listings fast.
std::string relative_path(const std::string& file, const fs::path& folder,
                          const std::string& folder_text) {
  if (file.size() > folder_text.size() + 1 && file[folder_text.size()] == '/') {
    const std::string_view rest = std::string_view(file).substr(folder_text.size() + 1);
    if (is_plain_relative(rest)) {
      return std::string(rest);
    }
  }
  return fs::path(file).lexically_normal().lexically_relative(folder).string();
}

// Appends `relative` with "/" separators, unless it is not valid UTF-8.
void append_file(std::vector<std::string>& files, std::string relative) {
  if (find_invalid_utf8(relative)) {
    return;
  }
  files.push_back(replaced(std::move(relative), '\\', '/'));
}

}  // namespace

std::optional<ProjectNameFault> project_name_fault(std::string_view name) {
  if (strip_unicode_space(name).empty()) return ProjectNameFault::BLANK;
  if (find_invalid_utf8(name)) return ProjectNameFault::NOT_UTF8;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t code_point = 0;
    pos += decode_utf8(name, pos, code_point);
    if (is_control_character(code_point)) return ProjectNameFault::CONTROL_CHARACTER;
  }
  if (name.find('\\') != std::string_view::npos) return ProjectNameFault::BACKSLASH;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view component = name.substr(start, end - start);
    if (component == "." || component == "..") return ProjectNameFault::DOT_COMPONENT;
    start = end + 1;
  }
  return std::nullopt;
}

std::string one_folder_name(std::string_view name) {
  std::string folder(name);
  std::ranges::replace(folder, '/', '_');
  std::ranges::replace(folder, '\\', '_');
  if (folder.find_first_not_of(". ") == std::string::npos) {
    folder.assign(std::max<std::size_t>(folder.size(), 1), '_');
  }
  return folder;
}

std::string remote_root_of(std::string_view name) {
  std::string root = "/";
  root += name;
  return root;
}

Json Project::FileSet::serialize() const {
  Json object = Json::object();
  object["localRoot"] = local_root;
  object["remoteRoot"] = remote_root;
  object["files"] = files;
  return object;
}

Project::Project(const fs::path& project_folder, Options options)
    : Project(project_folder, std::move(options), current_local_time()) {}

Project::Project(const fs::path& project_folder) : Project(project_folder, Options{}) {}

Project::Project(const fs::path& project_folder, Options options, std::tm local_timestamp)
    : local_root_(normalised_absolute(project_folder).string()),
      name_(options.name.empty() ? fs::path(local_root_).filename().string()
                                 : std::move(options.name)),
      submission_name_(options.submission_name.empty() ? timestamp_name(local_timestamp)
                                                       : std::move(options.submission_name)),
      remote_root_(remote_root_of(name_)), params_(std::move(options.params)),
      remote_output_folder_name_(options.output_folder_name.empty()
                                     ? one_folder_name(replaced(submission_name_, ':', '_'))
                                     : options.output_folder_name),
      remote_output_folder_(options.output_folder_name.empty()
                                ? remote_root_
                                : remote_root_ + "/" + remote_output_folder_name_),
      job_context_{remote_output_folder_name_, remote_output_folder_},
      description_(std::move(options.description)),
      watch_files_default_(results_pattern(remote_output_folder_),
                           default_download_path(local_root_, submission_name_)) {
  if (!params_.is_object()) {
    throw std::invalid_argument("Project parameters must be a JSON object");
  }
}

Job& Project::add_jobs(std::unique_ptr<Job> job) {
  if (!job) {
    throw std::invalid_argument("Cannot add a null job to a project");
  }
  job->project_ = this;
  job->context_ = &job_context_;
  jobs_.push_back(std::move(job));
  return *jobs_.back();
}

void Project::add_jobs(std::vector<std::unique_ptr<Job>> jobs) {
  for (const std::unique_ptr<Job>& job : jobs) {
    if (!job) {
      throw std::invalid_argument("Cannot add a null job to a project");
    }
  }
  for (const std::unique_ptr<Job>& job : jobs) {
    job->project_ = this;
    job->context_ = &job_context_;
  }
  for (std::unique_ptr<Job>& job : jobs) {
    jobs_.push_back(std::move(job));
  }
}

void Project::add_files(const fs::path& local_folder, const std::string& remote_folder,
                        const std::vector<std::string>& file_paths) {
  const fs::path folder = normalised_absolute(local_folder);
  FileSet& file_set = file_set_for(folder.string(), remote_folder);
  if (file_paths.empty()) {
    add_walked_files(file_set, folder);
  } else {
    add_checked_files(file_set, folder, file_paths);
  }
}

void Project::add_listed_files(const fs::path& local_folder, const std::string& remote_folder,
                               const std::vector<std::string>& files) {
  FileSet& file_set = file_set_for(normalised_absolute(local_folder).string(), remote_folder);
  file_set.files.reserve(file_set.files.size() + files.size());
  for (const std::string& file : files) append_file(file_set.files, file);
}

void Project::add_watch_files(std::vector<WatchFile> watch_files) {
  watch_files_.insert(watch_files_.end(), std::make_move_iterator(watch_files.begin()),
                      std::make_move_iterator(watch_files.end()));
}

std::string Project::serialize_text() {
  // The members after the jobs, written first to know their length.
  std::string watch_files;
  append_json_text(watch_file_object(), watch_files);
  std::string tail = "}, \"watch_files\": " + watch_files + ", \"project_files\": ";
  append_json_text(project_files_object(), tail);
  if (skip_upload_) tail += ", \"skip_upload\": true";
  tail += '}';

  std::string text = "{\"project_request\": {\"name\": ";
  append_json_text(Json(name_), text);
  text += ", \"submission_name\": ";
  append_json_text(Json(submission_name_), text);
  text += ", \"description\": ";
  append_json_text(Json(description_), text);
  text += ", \"params\": ";
  append_json_text(params_, text);
  text += ", \"jobs\": [";
  for (std::size_t index = 0; index < jobs_.size(); ++index) {
    if (index > 0) text += ", ";
    const std::size_t start = text.size();
    append_json_text(jobs_[index]->serialize(job_context_), text);
    if (index == 0) {
      // The jobs of one project differ little in length: room for the
      // rest, a quarter more than the first job's length each, is made
      // once, so the text is not copied as it grows. Room never written to
      // takes no memory.
      const std::size_t job_room = (text.size() - start + 2) * 5 / 4;
      text.reserve(text.size() + job_room * (jobs_.size() - 1) + 1 + tail.size() +
                   watch_files.size() + 32);
    }
  }
  text += "], \"watch_files\": ";
  text += watch_files;
  text += tail;
  return text;
}

Json Project::serialize() { return parse_json(serialize_text()); }

Json Project::upload_serialize() const {
  Json file_sets = Json::array();
  for (const FileSet& file_set : file_sets_) {
    file_sets.push_back(file_set.serialize());
  }
  Json request = Json::object();
  request["upload"] = std::move(file_sets);
  return request;
}

Project::FileSet& Project::file_set_for(const std::string& local_folder,
                                        const std::string& remote_folder) {
  const std::string key = local_folder + "#" + remote_folder;
  const auto [found, inserted] = file_set_index_.try_emplace(key, file_sets_.size());
  if (inserted) {
    file_sets_.push_back({local_folder, remote_folder, {}});
  }
  return file_sets_[found->second];
}

void Project::add_checked_files(FileSet& file_set, const fs::path& folder,
                               const std::vector<std::string>& file_paths) const {
  const std::string folder_text = folder.string();
  FileProbe files;
  for (const std::string& file_path : file_paths) {
    const std::string joined =
        is_absolute_path(file_path) ? file_path : joined_path(folder_text, file_path);
    // A plain text-prefix test, on purpose: a path spelling the folder
    // differently is not taken, and "/data/proj2" passes for "/data/proj".
    if (!joined.starts_with(folder_text) || !files.is_regular_file(joined)) {
      continue;
    }
    append_file(file_set.files, relative_path(joined, folder, folder_text));
  }
}

void Project::add_walked_files(FileSet& file_set, const fs::path& folder) const {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return;
  }
  const fs::path folder_from_root = folder.lexically_relative(fs::path(local_root_));
  const std::string prefix =
      folder_from_root == "." ? std::string() : folder_from_root.string() + '/';
  for (std::string& file : walk_folder(folder, {.recursive = true, .skip_hidden = false}, prefix)) {
    append_file(file_set.files, std::move(file));
  }
}

Json Project::project_files_object() const {
  if (file_sets_.size() == 1) return file_sets_.front().serialize();
  if (file_sets_.size() > 1) return upload_serialize()["upload"];
  return Json::object();
}

Json Project::watch_file_object() const {
  Json object = Json::object();
  if (skip_auto_download_) {
    return object;
  }
  if (watch_files_.empty()) {
    return watch_files_default_.serialize();
  }
  for (const WatchFile& watch_file : watch_files_) {
    object[watch_file.output_pattern()] = watch_file.download_path();
  }
  return object;
}

}  // namespace quillbarrow
