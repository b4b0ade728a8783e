/*
 * Works out, without writing anything, what follows from a SubmissionPlan: whether its lines go as
 * step files, their names and sizes, the sorted upload listing, the project options and the local
 * download folder. sends_steps gates step_files, whose result callers pass to upload_listing as
 * files not yet written. upload_listing walks the JobFolder through listed_files, and walks again
 * more widely when the first walk finds nothing.
 */
#include "quillbarrow/cli/submit/submission.hpp"

#include <map>
#include <utility>

namespace quillbarrow::cli {

bool sends_steps(const SubmissionPlan& plan) {
  // A LINE_STEPS job file of a single line is sent as one job, without step files.
  return plan.product->job_shape == JobShape::LINE_STEPS && plan.job_lines.size() > 1;
}

std::string unreal_output_pattern(const SubmissionPlan& plan) {
  const UnrealOptions& unreal = *plan.unreal;
  // After a "no" the output folder question was not asked: its default
  // stands.
  std::string output_folder = unreal.download_results ? unreal.output_folder : plan.output_folder;
  // Example: with downloads on and the output folder answered as "", the project name "demo" is
  // used, giving results_pattern("demo").
  return results_pattern(output_folder.empty() ? plan.project_name : output_folder);
}

std::vector<PendingFile> step_files(const SubmissionPlan& plan) {
  std::vector<PendingFile> files;
  if (!sends_steps(plan)) return files;
  for (std::size_t index = 0; index < plan.job_lines.size(); ++index)
    files.push_back({std::string(STEP_FILE_PREFIX) + std::to_string(index + 1),
                     plan.job_lines[index].size()});
  return files;
}

namespace {

// The listing of `walk` with `to_write` added, sorted by name.
std::vector<UploadFile> listed_files(const SubmissionPlan& plan, JobFolder& job_folder,
                                     WalkOptions walk, const std::vector<PendingFile>& to_write) {
  // The map sorts by name and keeps one entry per name. A pending file replaces a listed file's
  // size, but a scene asset never replaces an entry that is already there.
  std::map<std::string, std::uintmax_t> files;
  for (FolderFile& file : job_folder.regular_files(walk))
    files.emplace(std::move(file.path), file.size);
  for (const PendingFile& file : to_write)
    if (!(walk.skip_hidden && file.name.starts_with('.'))) files[file.name] = file.size;
  for (const std::string& name : plan.upload.scene_assets)
    if (std::optional<std::uintmax_t> size = job_folder.regular_file_size(name))
      files.emplace(name, *size);
  std::vector<UploadFile> listing;
  listing.reserve(files.size());
  for (auto& [name, size] : files) listing.push_back({name, size});
  return listing;
}

}  // namespace

std::vector<UploadFile> upload_listing(const SubmissionPlan& plan, JobFolder& job_folder,
                                       const std::vector<PendingFile>& to_write) {
  if (!plan.upload.enabled) return {};
  std::vector<UploadFile> listing = listed_files(
      plan, job_folder, {.recursive = plan.upload.recursive, .skip_hidden = true}, to_write);
  // The second walk runs only when nothing was found at all. An example is a non-recursive upload
  // of a folder whose files all sit in subfolders.
  if (listing.empty())
    listing =
        listed_files(plan, job_folder, {.recursive = true, .skip_hidden = false}, to_write);
  return listing;
}

Project::Options project_options(const SubmissionPlan& plan, const Json& sys_info) {
  Project::Options options;
  options.name = plan.project_name;
  options.submission_name = plan.submission_name;
  options.output_folder_name = plan.job_name;
  options.params = Json::object({{"sys_info", sys_info}});
  return options;
}

std::string download_folder(const SubmissionPlan& plan) {
  if (plan.download.skip) return {};
  if (plan.download.watch) return plan.download.watch->download_path();
  // When no watch is given, a throwaway Project with empty parameters supplies its default
  // download path.
  return Project(plan.job_folder, project_options(plan, Json::object()))
      .watch_files_default()
      .download_path();
}

}  // namespace quillbarrow::cli
