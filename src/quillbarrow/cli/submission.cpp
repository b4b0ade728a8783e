/*
 * Turns a filled SubmissionPlan into the files and request a submission needs. Step files are
 * cleared, then written one per job line, named "__qb_step1", "__qb_step2", and so on.
 * build_project creates the Project, lets JobBuilder add jobs according to the product's job
 * shape, then adds the uploaded file listing and any watch file. send_project sends the built
 * project and prints its acceptance.
 */
#include "quillbarrow/cli/submission.hpp"

#include <utility>

#include "quillbarrow/cli/flow_stop.hpp"
#include "quillbarrow/cli/job_file.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files.hpp"
#include "quillbarrow/folder_walk.hpp"
#include "quillbarrow/job.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view STEP_FILE_PREFIX = "__qb_step";

// A LINE_STEPS job file with zero or one line is sent as one ordinary job, not as steps.
bool sends_steps(const SubmissionPlan& plan) {
  return plan.product->job_shape == JobShape::LINE_STEPS && plan.job_lines.size() > 1;
}

// Each "/" becomes two backslash characters, so "Proj/.+" becomes Proj\\.+ and the remote side can
// also match the Windows form of the path.
std::string windows_form(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '/') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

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
        if (sends_steps(plan_)) return build_steps();
        break;
      case JobShape::ONE_JOB:
        break;
    }
    // Reached by ONE_JOB and by LINE_STEPS without several lines: one job carrying only the "gpu"
    // parameter.
    add(job(plan_.job_name, plan_.job_file_name, gpu_only()));
  }

 private:
  // One job with the values every job of the submission shares; `params`
  // are the case's parameters in their order, "gpu" among them.
  std::unique_ptr<Job> job(const std::string& name, const std::string& file_name, Json params) {
    // The job's path is the remote output folder joined with the file name, e.g. "/Proj" and
    // "a.vrscene" give "/Proj/a.vrscene". It starts with no dependencies.
    return std::make_unique<Job>(name, plan_.product_key, plan_.version,
                                 std::string(plan_.product->operation),
                                 plan_.output_folder + "/" + file_name, plan_.machines,
                                 plan_.machine_type, std::vector<std::string>{}, std::move(params));
  }

  Json gpu_only() const { return Json::object({{"gpu", plan_.gpu}}); }

  // Sets the budget on every job before the project takes it. The returned pointer is what
  // build_steps uses as the next step's dependency.
  const Job* add(std::unique_ptr<Job> job) {
    if (plan_.credits_budget)
      job->set_credits_budget(plan_.credits_budget->value, plan_.credits_budget->action);
    return &project_.add_jobs(std::move(job));
  }

  void build_unreal() {
    // Requires plan_.unreal to be set for an UNREAL product.
    const UnrealOptions& unreal = *plan_.unreal;
    Json params = Json::object();
    params["options"] = unreal.command_line;
    params["gpu"] = plan_.gpu;
    params["require_windows"] = unreal.require_windows;
    std::string pattern = plan_.download.watch ? plan_.download.watch->output_pattern()
                                               : unreal_output_pattern(plan_);
    params["output_upload"] = Json::array({pattern, windows_form(pattern)});
    add(job(plan_.job_name, plan_.job_file_name, std::move(params)));
  }

  // Chains the steps: with three lines, Step 2 depends on Step 1 and Step 3 on Step 2. The file
  // names match the ones write_step_files writes.
  void build_steps() {
    const Job* previous = nullptr;
    for (std::size_t index = 0; index < plan_.job_lines.size(); ++index) {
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

std::string unreal_output_pattern(const SubmissionPlan& plan) {
  const UnrealOptions& unreal = *plan.unreal;
  // After a "no" the output folder question was not asked: its default
  // stands.
  std::string output_folder = unreal.download_results ? unreal.output_folder : plan.output_folder;
  // Example: download_results false with plan output folder "/Proj" gives "/Proj/.+". An empty
  // folder with project "Proj" gives "Proj/.+".
  return (output_folder.empty() ? plan.project_name : output_folder) + "/.+";
}

void clear_old_step_files(const SubmissionPlan& plan) {
  clear_step_files(plan.job_folder, plan.job_file_name);
}

void write_step_files(const SubmissionPlan& plan) {
  if (!sends_steps(plan)) return;
  for (std::size_t index = 0; index < plan.job_lines.size(); ++index) {
    fs::path step_path =
        plan.job_folder / (std::string(STEP_FILE_PREFIX) + std::to_string(index + 1));
    try {
      write_file_replacing(step_path, plan.job_lines[index],
                           "cannot write the step file '" + step_path.string() + "'");
    } catch (const FileError&) {
      // Leave no partial set of steps for a later upload to pick up.
      try {
        clear_old_step_files(plan);
      } catch (const FileError&) {
      }
      throw;
    }
  }
}

std::unique_ptr<Project> build_project(const SubmissionPlan& plan, const Json& sys_info) {
  Project::Options options;
  options.name = plan.project_name;
  options.submission_name = plan.submission_name;
  options.output_folder_name = plan.job_name;
  options.params = Json::object({{"sys_info", sys_info}});
  auto project = std::make_unique<Project>(plan.job_folder, options);

  JobBuilder(plan, *project).build();
  if (plan.upload.enabled) {
    // Hidden entries are skipped. The listing is then placed under the remote output folder.
    std::vector<std::string> listing = walk_folder(
        plan.job_folder, {.recursive = plan.upload.recursive, .skip_hidden = true});
    project->add_files(plan.job_folder, plan.output_folder, listing);
  }
  if (plan.download.watch) project->add_watch_files({*plan.download.watch});
  return project;
}

void send_project(const SubmissionPlan& plan, Project& project, TavrinClient& client,
                  std::ostream& out) {
  out << messages::SENDING_SUBMISSION << std::endl;
  // The acceptance lines are printed only after submit_project returns. A failure stops the flow
  // with the submit_failure message.
  stop_on_failure({messages::submit_failure, true},
                  [&] { client.submit_project(&project, false, plan.download.skip); });
  for (auto line : messages::SUBMISSION_ACCEPTED) out << line << '\n';
  out << std::flush;
}

}  // namespace quillbarrow::cli
