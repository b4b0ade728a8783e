#pragma once
// A submission as the submit command gathers it (SubmissionPlan, filled one
// step at a time), and what follows from it without acting: its step files,
// its upload listing, where its results go.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbarrow/cli/submit/asset_report.hpp"
#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/files/job_folder.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/model/project.hpp"
#include "quillbarrow/model/watch_file.hpp"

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
  // Scene assets (or a simulation job's inputs) below the job folder
  // uploaded besides, relative to it.
  std::vector<std::string> scene_assets;
};

// A file that the submission writes into the job folder, not yet written.
struct PendingFile {
  std::string name;
  std::uintmax_t size = 0;
};

// A file of the upload, relative to the job folder.
struct UploadFile {
  std::string path;
  std::uintmax_t size = 0;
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

  // The asset report: V-Ray, the scene's assets; Amber, GROMACS and NAMD,
  // the input files of the job file's commands.
  std::optional<AssetReport> assets;
};

// Whether the plan sends its job file's lines as a chain of steps.
bool sends_steps(const SubmissionPlan& plan);

// The step files write_step_files writes, with their sizes.
std::vector<PendingFile> step_files(const SubmissionPlan& plan);

// The files the submission uploads, sorted by name (empty when uploads are
// disabled): the job folder's regular files with UTF-8 names (those
// directly in it, or every one below it with the recursive upload; hidden
// names left out), with `to_write` added as if written; and the plan's scene
// assets. When that leaves nothing, every regular file below the folder,
// hidden ones included.
std::vector<UploadFile> upload_listing(const SubmissionPlan& plan, JobFolder& job_folder,
                                       const std::vector<PendingFile>& to_write = {});

// The local folder the results are downloaded to; empty when they are not.
std::string download_folder(const SubmissionPlan& plan);

// The project options of the plan, its parameters holding `sys_info`.
Project::Options project_options(const SubmissionPlan& plan, const Json& sys_info);

// The remote pattern of an Unreal submission's results: its output folder
// (the plan's when the output question was not asked; the project name when
// empty) and "/.+".
std::string unreal_output_pattern(const SubmissionPlan& plan);

}  // namespace quillbarrow::cli
