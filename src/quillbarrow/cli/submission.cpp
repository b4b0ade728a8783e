#include "quillbarrow/cli/submission.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "quillbarrow/cli/agent_replies.hpp"
#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/cli/flow_stop.hpp"
#include "quillbarrow/cli/job_file.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/job.hpp"
#include "quillbarrow/project.hpp"
#include "quillbarrow/text.hpp"
#include "quillbarrow/watch_file.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

bool is_hidden(const fs::path& name) {
  std::string text = name.filename().string();
  return !text.empty() && text.front() == '.';
}

void list_below(const fs::path& folder, const std::string& prefix, bool recursive,
                std::vector<std::string>& out) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    if (is_hidden(entry.path())) continue;
    std::string name = entry.path().filename().string();
    out.push_back(prefix + name);
    std::error_code status_error;
    if (recursive && entry.is_directory(status_error) && !entry.is_symlink(status_error))
      list_below(entry.path(), prefix + name + "/", recursive, out);
  }
}

// The answer "machines": an option's integer, or the typed text.
long long machine_count(const Json& machines) {
  if (machines.is_number_integer()) return machines.get<long long>();
  if (machines.is_string())
    return parse_int_text(machines.get_ref<const std::string&>()).value_or(0);
  return 0;
}

// Writes one step file: the line alone, without a line end, replacing any
// file of that name. Throws FileError naming the file and the reason.
void write_step_file(const fs::path& path, const std::string& line) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                        &std::fclose);
  if (!file || std::fwrite(line.data(), 1, line.size(), file.get()) != line.size() ||
      std::fflush(file.get()) != 0)
    throw FileError("cannot write the step file '" + path.string() + "': " +
                    std::strerror(errno));
}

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

// Builds the jobs and watch files of the submission into `project`.
class ProjectBuilder {
 public:
  ProjectBuilder(const SubmissionPlan& plan, Project& project) : plan_(plan), project_(project) {}

  // Builds the jobs of the plan's case; returns the watch files to add.
  std::vector<WatchFile> build_jobs();

  // True when the submission must ask for no download at all.
  bool skip_auto_download() const { return skip_auto_download_; }

 private:
  // One job with the values every job of the submission shares; `params`
  // are the case's parameters in their order, "gpu" among them.
  std::unique_ptr<Job> make_job(const std::string& name, const std::string& path, Json params) {
    return std::make_unique<Job>(name, plan_.product,
                                 plan_.answers.at("app_version").get<std::string>(),
                                 plan_.job_operation, path,
                                 machine_count(plan_.answers.at("machines")), plan_.machine_type,
                                 std::vector<std::string>{}, std::move(params));
  }

  Json gpu_only() const { return Json::object({{"gpu", plan_.gpu}}); }

  void add(std::unique_ptr<Job> job) {
    double budget = credits_budget_number(plan_.answers.at("credits_budget"));
    if (budget > 0)
      job->set_credits_budget(budget,
                              plan_.answers.at("credits_budget_action").get<std::string>());
    project_.add_jobs(std::move(job));
  }

  std::string job_path(const std::string& file_name) const {
    return "/" + plan_.project_name + "/" + file_name;
  }

  std::vector<WatchFile> build_unreal();
  std::vector<WatchFile> build_steps();

  const SubmissionPlan& plan_;
  Project& project_;
  bool skip_auto_download_ = false;
};

std::vector<WatchFile> ProjectBuilder::build_jobs() {
  skip_auto_download_ = plan_.skip_auto_download;
  if (plan_.product == product::VRAY) {
    Json params = Json::object();
    params["remap_file"] = plan_.has_remap_paths ? plan_.remap_file : std::string();
    params["gpu"] = plan_.gpu;
    add(make_job(plan_.job_file_name, job_path(plan_.job_file_full_name), std::move(params)));
    return {};
  }
  if (plan_.product == product::UNREAL) return build_unreal();
  bool pharma = std::find(SUPPORTED_PHARMA_PRODUCTS.begin(), SUPPORTED_PHARMA_PRODUCTS.end(),
                          plan_.product) != SUPPORTED_PHARMA_PRODUCTS.end();
  if (pharma && plan_.job_file_contents.size() > 1) return build_steps();
  add(make_job(plan_.job_file_name, job_path(plan_.job_file_full_name), gpu_only()));
  return {WatchFile(plan_.project_name + "/.+", plan_.src_path.string())};
}

std::vector<WatchFile> ProjectBuilder::build_unreal() {
  bool download = plan_.answers.at("require_download_results").get<bool>();
  // After a "no" the output folder question was not asked: its default
  // stands, and nothing is downloaded.
  std::string output_path = download ? plan_.answers.at("output_path").get<std::string>()
                                     : plan_.remote_output_path;
  std::string pattern = (output_path.empty() ? plan_.project_name : output_path) + "/.+";

  Json params = Json::object();
  params["options"] = plan_.answers.at("options");
  params["gpu"] = plan_.gpu;
  params["require_windows"] = plan_.answers.at("require_windows");
  params["output_upload"] = Json::array({pattern, windows_form(pattern)});
  add(make_job(plan_.job_file_name, job_path(plan_.job_file_full_name), std::move(params)));

  if (!download) {
    skip_auto_download_ = true;
    return {};
  }
  std::string download_path = plan_.answers.at("download_path").get<std::string>();
  if (download_path.empty()) return {};
  return {WatchFile(pattern, download_path)};
}

std::vector<WatchFile> ProjectBuilder::build_steps() {
  std::vector<std::string> written;
  const Job* previous = nullptr;
  for (std::size_t index = 0; index < plan_.job_file_contents.size(); ++index) {
    std::string number = std::to_string(index + 1);
    std::string step_name = "__qb_step" + number;
    fs::path step_path = plan_.src_path / step_name;
    try {
      write_step_file(step_path, plan_.job_file_contents[index]);
    } catch (const FileError& error) {
      // Leave no partial set of steps for a later upload to pick up.
      try {
        clear_step_files(plan_.src_path);
      } catch (const FileError&) {
      }
      throw FlowStop(messages::error(error.what()));
    }
    auto job = make_job("Step " + number, job_path(step_name), gpu_only());
    if (previous) job->add_dependencies({previous});
    const Job* current = job.get();
    add(std::move(job));
    previous = current;
  }
  return {WatchFile(plan_.project_name + "/.+", plan_.src_path.string())};
}

}  // namespace

double credits_budget_number(const Json& budget) {
  std::optional<double> number;
  if (budget.is_number()) number = budget.get<double>();
  if (budget.is_string()) number = parse_float_text(budget.get_ref<const std::string&>());
  return number && std::isfinite(*number) ? *number : 0.0;
}

std::vector<std::string> list_upload_entries(const fs::path& folder, bool recursive) {
  std::vector<std::string> entries;
  std::string prefix = folder.string();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (recursive) {
    std::error_code error;
    if (fs::is_directory(folder, error)) entries.push_back(prefix);
  }
  list_below(folder, prefix, recursive, entries);
  return entries;
}

int build_and_send(const SubmissionPlan& plan, TavrinClient& client, std::ostream& out) {
  Project::Options options;
  options.name = plan.project_name;
  options.submission_name = plan.submission_name;
  options.output_folder_name = plan.job_file_name;
  options.params = Json::object({{"sys_info", plan.sys_info}});
  Project project(plan.src_path, options);

  ProjectBuilder builder(plan, project);
  std::vector<WatchFile> watch_files = builder.build_jobs();

  if (!plan.disable_project_upload) {
    std::vector<std::string> listing = list_upload_entries(plan.src_path, plan.upload_all_files);
    project.add_files(plan.src_path, plan.remote_output_path, listing);
  }
  if (!watch_files.empty()) project.add_watch_files(std::move(watch_files));

  out << messages::SENDING_SUBMISSION << std::endl;
  try {
    client.submit_project(&project, false, builder.skip_auto_download());
  } catch (const AuthenticationError& error) {
    throw FlowStop(messages::authentication_error(error.what()));
  } catch (const APIError& error) {
    throw FlowStop(messages::communication_error(error.what()));
  } catch (const InvalidRequestError& error) {
    throw FlowStop(refusal_message(error));
  } catch (...) {
    throw FlowStop(messages::submit_failure(failure_report(std::current_exception())));
  }
  for (auto line : messages::SUBMISSION_ACCEPTED) out << line << '\n';
  out << std::flush;
  return 0;
}

}  // namespace quillbarrow::cli
