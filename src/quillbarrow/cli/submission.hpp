#pragma once
// A submission as the submit command gathers it (SubmissionPlan, filled one
// step at a time), and the effects that take it: clearing and writing step
// files, writing the scene's files, building the request and sending it.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/json_text.hpp"
#include "quillbarrow/project.hpp"
#include "quillbarrow/tavrin_client.hpp"
#include "quillbarrow/watch_file.hpp"

namespace quillbarrow::cli {

struct CreditsBudget {
  double value;        // above zero
  std::string action;  // one of Job::CREDITS_BUDGET_ACTIONS
};

// The answers of an Unreal submission's extra questions.
struct UnrealOptions {
  std::string command_line;  // the arguments, without the uproject file
  bool require_windows = true;
  bool download_results = true;
  std::string download_folder;  // local; asked only when downloading
  std::string output_folder;    // remote, where results get created; likewise
};

// Which files of the job folder are uploaded.
struct UploadSet {
  bool enabled = true;     // false: no file set at all
  bool recursive = false;  // every file below the folder, not only those in it
};

// Where the results are downloaded.
struct DownloadTarget {
  bool skip = false;                // the request asks for no download
  std::optional<WatchFile> watch;   // none: the project's default folder
};

// Everything the submit command gathered; each step of the flow fills its
// part, in the order the flow asks.
struct SubmissionPlan {
  std::string project_name;
  std::filesystem::path job_file;    // absolute
  std::filesystem::path job_folder;  // the job file's folder
  std::string job_file_name;         // with its extension
  std::string job_name;              // without it
  std::string output_folder;         // the remote folder: "/" and the project name

  std::string product_key;
  const Product* product = nullptr;
  std::vector<std::string> job_lines;  // for products that read their job file as lines
  std::string version;
  std::string submission_name;
  std::string remap_file;  // the scene's remap file name, empty when it has no remap paths
  std::optional<UnrealOptions> unreal;
  std::string machine_type;  // the machine option's id
  std::string machine_name;
  bool gpu = false;
  long long machines = 0;  // 0: the account's default
  std::optional<CreditsBudget> credits_budget;

  UploadSet upload;
  DownloadTarget download;
};

// Deletes the step files an earlier submission left in the job folder
// (never the job file). Throws FileError.
void clear_old_step_files(const SubmissionPlan& plan);

// Writes one step file per job-file line when the product sends its lines
// as steps and there are several; after a failure none is left. Throws
// FileError naming the step file.
void write_step_files(const SubmissionPlan& plan);

// The project the plan describes, with its jobs, file set and watch files,
// stamped with `sys_info`.
std::unique_ptr<Project> build_project(const SubmissionPlan& plan, const Json& sys_info);

// Prints that the submission is sent, sends `project` with `client` and
// prints the acceptance. Throws FlowStop with the failure's message.
void send_project(const SubmissionPlan& plan, Project& project, TavrinClient& client,
                  std::ostream& out);

// The remote pattern of an Unreal submission's results: its output folder
// (the plan's when the output question was not asked; the project name when
// empty) and "/.+".
std::string unreal_output_pattern(const SubmissionPlan& plan);

}  // namespace quillbarrow::cli
