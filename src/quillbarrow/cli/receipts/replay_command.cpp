#include "quillbarrow/cli/receipts/replay_command.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbarrow/agent/tavrin_client.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/cli/receipts/receipt.hpp"
#include "quillbarrow/cli/receipts/replay_request.hpp"
#include "quillbarrow/cli/receipts/submission_record.hpp"
#include "quillbarrow/cli/job_folder_claim.hpp"
#include "quillbarrow/cli/submit/effects.hpp"
#include "quillbarrow/cli/submit/flow_stop.hpp"
#include "quillbarrow/cli/submit/job_file.hpp"
#include "quillbarrow/cli/submit/scene_files.hpp"
#include "quillbarrow/cli/submit/submission.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/job_folder.hpp"
#include "quillbarrow/model/project.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// The files of a request's file sets: one set object, or an array of them.
std::vector<fs::path> request_files(const Json& request) {
  std::vector<fs::path> files;
  const auto project_files = request.find("project_files");
  if (project_files == request.end()) return files;
  auto add_set = [&files](const Json& set) {
    if (!set.is_object() || !set.contains("localRoot") || !set.contains("files")) return;
    const Json& root = set["localRoot"];
    const Json& names = set["files"];
    if (!root.is_string() || !names.is_array()) return;
    for (const Json& name : names)
      if (name.is_string()) files.push_back(fs::path(root.get<std::string>()) / name.get<std::string>());
  };
  if (project_files->is_array()) {
    for (const Json& set : *project_files) add_set(set);
  } else {
    add_set(*project_files);
  }
  return files;
}

// A member of a job as the --json result shows it.
Json job_entry(const Json& job) {
  Json entry = Json::object();
  entry["id"] = job["id"];
  entry["name"] = job["name"];
  entry["app"] = job.value("app", Json(nullptr));
  entry["app_version"] = job.value("app_version", Json(nullptr));
  entry["machine_type"] = job.value("machine_type", Json(nullptr));
  entry["instances"] = job.value("instances", Json(0));
  return entry;
}

// The job file of a bare request: its first job's file in the local root of
// its files, unless that job runs a step file (whose job file is unknown).
std::optional<std::string> job_file_of_request(const Json& request) {
  const Json& jobs = request["project_request"]["jobs"];
  const auto files = request.find("project_files");
  if (jobs.empty() || !jobs[0].contains("path") || !jobs[0]["path"].is_string() ||
      files == request.end() || !files->is_object() || !files->contains("localRoot") ||
      !(*files)["localRoot"].is_string())
    return std::nullopt;
  const std::string name = fs::path(jobs[0]["path"].get<std::string>()).filename().string();
  if (name.empty() || name.starts_with(STEP_FILE_PREFIX)) return std::nullopt;
  return (fs::path((*files)["localRoot"].get<std::string>()) / name).string();
}

// The walk of one replay; each step ends the command with a FlowStop.
class Replay {
 public:
  Replay(const ReplayArgs& args, ReplayEnvironment& environment, std::ostream& lines)
      : args_(args), env_(environment), lines_(lines), client_(environment.agent_url) {}

  void run();

  // The --json result: the outcome and what the replay had by then.
  Json result(std::string_view status, int exit_status,
              const std::optional<std::string>& message) const;
  const Json& request() const { return request_; }

 private:
  void load();
  void check_files();
  void prepare_request();
  void run_effects();
  void send();

  const ReplayArgs& args_;
  ReplayEnvironment& env_;
  std::ostream& lines_;  // the submission's own lines
  TavrinClient client_;

  std::optional<SubmissionRecord> record_;
  std::optional<FolderLock> job_folder_lock_;  // held until the replay ends
  Json request_;  // as it is sent
  std::string request_text_;
};

void Replay::load() {
  try {
    record_ = load_submission_record(args_.file);
  } catch (const FileError& error) {
    throw FlowStop(messages::error(escape_control(error.what())));
  } catch (const RecordError& error) {
    throw FlowStop(messages::error(concat({escape_control(args_.file), ": ", error.what()})));
  }
  if (!record_->job_file) record_->job_file = job_file_of_request(record_->request);
}

// The effects of a submission, from the job file, in the job folder that
// the replay holds as a submission does: the step files of an earlier run
// deleted, then this request's step files written, or the scene's summary
// and its remap file (when no file has its name yet). A dry run runs them
// against the dry-run job folder, which writes and deletes nothing.
void Replay::run_effects() {
  if (!record_->job_file) return;
  const Json& jobs = request_["project_request"]["jobs"];
  if (jobs.empty()) return;
  SubmissionPlan plan;
  plan.job_file = *record_->job_file;
  plan.job_folder = plan.job_file.parent_path();
  plan.job_file_name = plan.job_file.filename().string();
  plan.job_name = jobs[0]["name"].get<std::string>();  // a scene's one job is named after it
  plan.product_key = jobs[0].value("app", std::string());
  plan.product = &product_for(plan.product_key);
  SubmitArgs claimed;
  claimed.job_file = plan.job_file.string();
  claimed.dry_run = args_.dry_run;
  try {
    job_folder_lock_ = claim_job_folder(claimed, env_.err);
  } catch (const FolderBusyError& error) {
    throw FlowStop(error.what());
  }
  std::unique_ptr<JobFolder> folder =
      args_.dry_run ? dry_run_job_folder(plan.job_folder) : disk_job_folder(plan.job_folder);
  stop_on_failure({messages::error}, [&] {
    clear_old_step_files(plan, *folder);
    if (plan.product->job_file_reading == JobFileReading::LINES) {
      plan.job_lines = parse_job_file(plan.job_file);
      write_step_files(plan, *folder);
    }
    if (plan.product->has_scene_step) {
      const SceneScan scan = scan_scene_file(plan.job_file, env_.progress);
      report_scene_scan(scan, env_.err);
      write_scene_files(plan, scan, *folder, env_.settings);
    }
  });
}

void Replay::check_files() {
  if (!record_->files) {
    env_.err << messages::replay_unchecked(escape_control(args_.file)) << std::endl;
    return;
  }
  const std::vector<FileChange> changes = changed_files(*record_->files, args_.verify);
  for (const FileChange& change : changes) env_.err << change_line(change) << '\n';
  env_.err << std::flush;
  if (changes.empty()) return;
  if (!args_.allow_changed) throw FlowStop(messages::replay_files_changed(changes.size()));
  env_.err << messages::replay_changes_allowed(changes.size()) << std::endl;
}

void Replay::prepare_request() {
  Json request = with_new_job_ids(record_->request);
  if (args_.project_name) {
    if (auto fault = project_name_fault(*args_.project_name))
      throw FlowStop(messages::unfit_project_name(*fault));
    request = with_project_name(std::move(request), *args_.project_name);
  }
  request_ = std::move(request);
}

void Replay::run() {
  load();
  check_files();
  prepare_request();
  run_effects();
  if (!args_.dry_run) return send();
  // What the sending reads first (the login and the credits), read alike.
  stop_on_failure({messages::submit_failure, true}, [&] { client_.check_login_and_credits(); });
  env_.err << messages::DRY_RUN_NOTHING_SENT << std::endl;
}

void Replay::send() {
  lines_ << messages::SENDING_SUBMISSION << std::endl;
  request_text_ = to_json_text(request_);
  const auto submitted_at = std::chrono::system_clock::now();
  stop_on_failure({messages::submit_failure, true},
                  [&] { client_.submit_text(request_text_); });
  for (auto line : messages::SUBMISSION_ACCEPTED) lines_ << line << '\n';
  lines_ << std::flush;
  for (const Json& job : request_["project_request"]["jobs"])
    env_.err << messages::job_id(job["name"].get<std::string>(), job["id"].get<std::string>())
             << '\n';
  env_.err << std::flush;

  std::vector<std::string> inputs;
  if (record_->job_file) inputs.push_back(*record_->job_file);
  if (record_->files)
    for (const FileRecord& file : *record_->files) inputs.push_back(file.path);
  for (const fs::path& file : request_files(request_)) inputs.push_back(file.string());
  Receipt receipt{submitted_at,
                  env_.agent_url,
                  request_["project_request"]["name"].get<std::string>(),
                  record_->job_file.value_or(""),
                  request_,
                  record_files(inputs, args_.hash_all)};
  write_receipt_or_warn(env_.receipts_folder, receipt, env_.err);
}

Json Replay::result(std::string_view status, int exit_status,
                    const std::optional<std::string>& message) const {
  const Json* project = request_.is_object() ? &request_["project_request"] : nullptr;
  Json jobs = Json::array();
  if (project)
    for (const Json& job : (*project)["jobs"]) jobs.push_back(job_entry(job));
  Json result = Json::object();
  result["status"] = status;
  result["exit_status"] = exit_status;
  result["project_name"] = project ? (*project)["name"] : Json(nullptr);
  result["submission_name"] = project ? project->value("submission_name", Json(nullptr))
                                      : Json(nullptr);
  result["jobs"] = std::move(jobs);
  result["files"] = project ? Json(request_files(request_).size()) : Json(nullptr);
  result["assets"] = nullptr;
  result["message"] = message ? Json(*message) : Json(nullptr);
  if (args_.dry_run) {
    const bool complete = status == "dry-run";
    result["request"] = complete ? request_ : Json(nullptr);
    result["inputs"] = complete && record_->files ? file_records_json(*record_->files)
                                                  : Json(nullptr);
  }
  return result;
}

}  // namespace

int run_replay(const ReplayArgs& args, ReplayEnvironment& environment) {
  const bool machine_readable = args.json || args.dry_run;
  std::ostream& lines = machine_readable ? environment.err : environment.out;
  Replay replay(args, environment, lines);
  std::string_view status = args.dry_run ? "dry-run" : "accepted";
  int exit_status = 0;
  std::optional<std::string> message;
  try {
    replay.run();
  } catch (const FlowStop& stop) {
    message = stop.message();
    status = stop.kind() == FlowStop::Kind::REFUSED ? "refused" : "failed";
    exit_status = 1;
  } catch (const std::exception&) {
    message = messages::error(failure_report(std::current_exception()));
    status = "failed";
    exit_status = 1;
  }
  if (message) lines << *message << std::endl;
  if (args.json) {
    environment.out << to_json_text(replay.result(status, exit_status, message)) << std::endl;
  } else if (args.dry_run && exit_status == 0) {
    environment.out << to_json_text(replay.request()) << std::endl;
  }
  return exit_status;
}

}  // namespace quillbarrow::cli
