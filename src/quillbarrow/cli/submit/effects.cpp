/*
 * Carries out a submission's side effects on the job folder and the agent. It clears and writes
 * step files, and writes the scene summary and remap file. It builds the Project with its jobs,
 * listed files and watch files, then serializes or sends it. JobBuilder picks the jobs by the
 * product's job shape: one scene job with the remap file, one Unreal job with output upload
 * patterns, a chain of step jobs, or one job with only "gpu". planned_request and send_project
 * both work on the project that build_project returns.
 */
#include "quillbarrow/cli/submit/effects.hpp"

#include <utility>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/platform.hpp"
#include "quillbarrow/cli/submit/flow_stop.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/model/job.hpp"

namespace quillbarrow::cli {

namespace {

// Builds the jobs of the plan into a project.
class JobBuilder {
 public:
  JobBuilder(const SubmissionPlan& plan, Project& project) : plan_(plan), project_(project) {}

  void build() {
    switch (plan_.product->job_shape) {
      case JobShape::SCENE: {
        Json params = Json::object();
        params["remap_file"] = plan_.remap_file;
        params["gpu"] = plan_.gpu;
        add(job(plan_.job_name, plan_.job_file_name, std::move(params)));
        return;
      }
      case JobShape::UNREAL:
        return build_unreal();
      case JobShape::LINE_STEPS:
        // When the lines are not sent as steps, the break leads to the single gpu-only job below,
        // as for ONE_JOB.
        if (sends_steps(plan_)) return build_steps();
        break;
      case JobShape::ONE_JOB:
        break;
    }
    add(job(plan_.job_name, plan_.job_file_name, gpu_only()));
  }

 private:
  // One job with the values every job of the submission shares; `params`
  // are the case's parameters in their order, "gpu" among them.
  std::unique_ptr<Job> job(const std::string& name, const std::string& file_name, Json params) {
    // The output path is joined as text: output folder "out" and file "Step 2" give "out/Step 2".
    return std::make_unique<Job>(name, plan_.product_key, plan_.version,
                                 std::string(plan_.product->operation),
                                 plan_.output_folder + "/" + file_name, plan_.machines,
                                 plan_.machine_type, std::vector<std::string>{}, std::move(params));
  }

  Json gpu_only() const { return Json::object({{"gpu", plan_.gpu}}); }

  const Job* add(std::unique_ptr<Job> job) {
    // The budget is set on every job added, so each step of a chain carries it.
    if (plan_.credits_budget)
      job->set_credits_budget(plan_.credits_budget->value, plan_.credits_budget->action);
    // The returned pointer is the job as the project holds it, which build_steps uses as the next
    // step's dependency.
    return &project_.add_jobs(std::move(job));
  }

  void build_unreal() {
    const UnrealOptions& unreal = *plan_.unreal;
    Json params = Json::object();
    params["options"] = unreal.command_line;
    params["gpu"] = plan_.gpu;
    params["require_windows"] = unreal.require_windows;
    // A watched download's output pattern takes precedence; the pattern and its Windows form both
    // go into "output_upload".
    std::string pattern = plan_.download.watch ? plan_.download.watch->output_pattern()
                                               : unreal_output_pattern(plan_);
    params["output_upload"] = Json::array({pattern, windows_pattern(pattern)});
    add(job(plan_.job_name, plan_.job_file_name, std::move(params)));
  }

  void build_steps() {
    const Job* previous = nullptr;
    for (std::size_t index = 0; index < plan_.job_lines.size(); ++index) {
      // Steps are numbered from 1, so three lines give "Step 1" to "Step 3", with file names
      // matching those write_step_files writes. Each step after the first depends on the one
      // before.
      std::string number = std::to_string(index + 1);
      auto step = job("Step " + number, std::string(STEP_FILE_PREFIX) + number, gpu_only());
      if (previous) step->add_dependencies({previous});
      previous = add(std::move(step));
    }
  }

  const SubmissionPlan& plan_;
  Project& project_;
};

}  // namespace

void clear_old_step_files(const SubmissionPlan& plan, JobFolder& job_folder) {
  job_folder.clear_step_files(plan.job_file_name);
}

void write_step_files(const SubmissionPlan& plan, JobFolder& job_folder) {
  if (!sends_steps(plan)) return;
  for (std::size_t index = 0; index < plan.job_lines.size(); ++index) {
    std::string name = std::string(STEP_FILE_PREFIX) + std::to_string(index + 1);
    try {
      // The failure message names the full path of the step file in the job folder.
      job_folder.write_replacing(name, plan.job_lines[index],
                                 "cannot write the step file '" +
                                     (job_folder.path() / name).string() + "'");
    } catch (const FileError&) {
      // Leave no partial set of steps for a later upload to pick up.
      try {
        // A failure to clear is swallowed so the rethrow below carries the original write error.
        clear_old_step_files(plan, job_folder);
      } catch (const FileError&) {
      }
      throw;
    }
  }
}

std::string write_scene_files(const SubmissionPlan& plan, const SceneScan& scan,
                              JobFolder& job_folder, const Json& settings) {
  std::string file_last_updated = file_last_updated_text(scan.last_modified());
  // For example, job "shot" gives "shot-" followed by the scene's time text and ".xml".
  std::string remap_file = plan.job_name + "-" + file_last_updated + ".xml";
  const Json& parsed_info = scan.result();
  save_scene_summary(parsed_info, plan.job_file, job_folder);
  // An empty name tells the caller that no remap file was written.
  return write_remap_file(parsed_info, job_folder, remap_file, settings) ? remap_file
                                                                         : std::string();
}

std::unique_ptr<Project> build_project(const SubmissionPlan& plan, const Json& sys_info,
                                       const std::vector<UploadFile>& listing) {
  auto project = std::make_unique<Project>(plan.job_folder, project_options(plan, sys_info));

  JobBuilder(plan, *project).build();
  // The listing's paths are added only when uploading is enabled; otherwise the listing is
  // ignored.
  if (plan.upload.enabled) {
    std::vector<std::string> paths;
    for (const UploadFile& file : listing) paths.push_back(file.path);
    project->add_listed_files(plan.job_folder, plan.output_folder, paths);
  }
  if (plan.download.watch) project->add_watch_files({*plan.download.watch});
  return project;
}

Json planned_request(const SubmissionPlan& plan, Project& project) {
  // Both flags are set before serializing, so the request reflects this plan's download choice.
  project.set_skip_upload(false);
  project.set_skip_auto_download(plan.download.skip);
  return project.serialize();
}

void send_project(const SubmissionPlan& plan, Project& project, TavrinClient& client,
                  std::ostream& out) {
  out << messages::SENDING_SUBMISSION << std::endl;
  // With refusal lines on, an agent refusal ends the command as REFUSED with the agent's error
  // entries. The acceptance lines print only after submit returns.
  stop_on_failure({messages::submit_failure, true},
                  [&] { client.submit(project, plan.download.skip); });
  for (auto line : messages::SUBMISSION_ACCEPTED) out << line << '\n';
  out << std::flush;
}

}  // namespace quillbarrow::cli
