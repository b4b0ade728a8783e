#pragma once
// What the submit command tells about a submission, rendered from the plan:
// the asset report of a scene, the summary before the confirmation, the
// jobs' ids after the sending, and the --json result.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/agent/replies.hpp"
#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/cli/submit/agent_replies.hpp"
#include "quillbarrow/cli/submit/asset_report.hpp"
#include "quillbarrow/cli/submit/submission.hpp"
#include "quillbarrow/model/project.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// What an asset report covers: a V-Ray scene's assets, or the input files
// of a simulation job's commands.
enum class AssetSubject { SCENE_ASSETS, JOB_INPUTS };

// Prints the counts, then at most ten left-behind, ten missing, ten
// case-differing and ten unmapped assets, each with what to do, and
// "and N more" after each list that is longer.
// `job_folder` and `uploads_enabled` choose the advice for a left-behind
// file; `subject` the wording of the counts and of a missing file.
void print_asset_report(const AssetReport& report, const std::filesystem::path& job_folder,
                        bool uploads_enabled, std::ostream& out,
                        AssetSubject subject = AssetSubject::SCENE_ASSETS);

// Prints the notes on a job's inputs that cannot be checked: at most ten,
// then "and N more", as the report's lists do.
void print_job_input_notes(const std::vector<std::string>& notes, std::ostream& out);

// Prints the summary of `plan` before its confirmation: names, product,
// machines, the budget against the account's credits in `user`, the files
// of `listing` and where the results go.
void print_summary(const SubmissionPlan& plan, const UserInfo& user,
                   const std::vector<UploadFile>& listing, std::ostream& out);

// Prints one line per job of `project` with its name and id.
void print_job_ids(const Project& project, std::ostream& out);

// What the --json result shows besides the plan, as far as the command came.
struct SubmitOutcome {
  Json jobs = Json::array();         // job_entries of the built project
  std::optional<std::size_t> files;  // the upload's file count
  Json request;                      // a complete dry run's request
  Json inputs;                       // and the files it depends on (file records)
};

// The --json result's entry for each job of `project`.
Json job_entries(const Project& project);

// The --json result of a command that ended with `status` and `exit_status`
// (and `message`, when it printed one) after its flow gathered `plan` and
// `outcome`; with `dry_run`, the request and its inputs besides.
Json submit_result(const SubmissionPlan& plan, const SubmitOutcome& outcome,
                   std::string_view status, int exit_status,
                   const std::optional<std::string>& message, bool dry_run);

// The --json result of a command stopped with `message` before its flow
// gathered anything.
Json early_result(const SubmitArgs& args, const std::string& message, int exit_status);

// The JSON text of `result`; a text that is not UTF-8 (a name from the
// file system) is written with U+FFFD in place of its bad bytes.
std::string result_text(const Json& result);

}  // namespace quillbarrow::cli
