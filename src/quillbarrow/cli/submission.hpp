#pragma once
// Building and sending: turns the gathered answers into one project with its
// jobs, step files, watch files and upload listing, and hands it to the
// agent.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "quillbarrow/json_text.hpp"
#include "quillbarrow/tavrin_client.hpp"

namespace quillbarrow::cli {

// Everything the submit command gathered up to the confirmation.
struct SubmissionPlan {
  std::string project_name;
  std::filesystem::path src_path;
  std::string job_file_full_name;
  std::string job_file_name;
  std::string product;
  std::string job_operation;
  std::string remote_output_path;
  std::string machine_type;  // the selected machine option's id
  bool gpu = false;          // and its GPU flag
  std::string remap_file;
  bool has_remap_paths = false;
  Json sys_info;
  std::string submission_name;
  bool skip_auto_download = false;
  bool disable_project_upload = false;
  bool upload_all_files = false;
  Json answers;
  std::vector<std::string> job_file_contents;
};

// The answer "credits_budget" as a number: an option's value, or the typed
// text read as a float. A budget that is not a finite number counts as none
// (0.0), so it sets no budget and asks for no action.
double credits_budget_number(const Json& budget);

// The entries of `folder` for upload, as paths below it: with `recursive`,
// the folder itself and then every entry at any depth (each folder's
// entries right after it); otherwise the entries directly in it. Names
// beginning with "." are left out and such folders are not entered; links
// to folders are not followed. File-system order.
std::vector<std::string> list_upload_entries(const std::filesystem::path& folder, bool recursive);

// Builds the project of `plan`, sends it with `client` and prints the
// outcome to `out`. Returns 0 when the agent accepted it. Throws FlowStop
// for a step file that cannot be written.
int build_and_send(const SubmissionPlan& plan, TavrinClient& client, std::ostream& out);

}  // namespace quillbarrow::cli
