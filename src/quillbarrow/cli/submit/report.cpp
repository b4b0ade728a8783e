/*
 * Renders what the submit command reports, either to a stream or as a JSON value.
 * print_asset_report prints an AssetReport's counts, then walks its assets once per listed kind,
 * printing up to ten of each; a left-behind file gets advice that advice_for picks from where it
 * lies under the job folder. print_summary and print_job_ids write the readable summary and job
 * ids. job_entries, submit_result and early_result build the --json result with the same keys,
 * using null where the flow stopped, and result_text turns it into text.
 */
#include "quillbarrow/cli/submit/report.hpp"

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/text/text.hpp"

#include <algorithm>
#include <cstdint>

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// This cap applies to each list in the asset report and to the job input notes. Anything over it
// is folded into one "and N more" line.
constexpr std::size_t LISTED_PER_KIND = 10;

// The first test that holds picks the advice: outside the job folder (path_below gives an empty
// path), uploads off, below a linked folder, any part of the relative path starting with a dot, or
// else the subfolder advice. Example: with uploads on and no links, "a/.cache/x.png" gets the
// hidden advice because its middle part starts with a dot.
std::string advice_for(const fs::path& file, const fs::path& job_folder, bool uploads_enabled,
                       LinkedFolders& links) {
  fs::path relative = path_below(file, job_folder);
  if (relative.empty()) return std::string(messages::OUTSIDE_ASSET);
  if (!uploads_enabled) return std::string(messages::UPLOAD_DISABLED_ASSET);
  // No option uploads what lies below a linked folder.
  if (std::string link = links.first_link(relative.generic_string()); !link.empty())
    return messages::linked_folder_asset(escape_control(link));
  bool hidden = std::any_of(relative.begin(), relative.end(),
                            [](const fs::path& part) { return part.string().starts_with('.'); });
  return std::string(hidden ? messages::UPLOAD_HIDDEN_ASSET : messages::UPLOAD_SUBFOLDER_ASSET);
}

// A text of the result, null when the flow had not come to it.
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

} // namespace

void print_asset_report(const AssetReport& report, const fs::path& job_folder, bool uploads_enabled,
                        std::ostream& out, AssetSubject subject) {
  // One LinkedFolders serves every left-behind asset of this report. It is built on the normalized
  // job folder, matching the relative paths advice_for passes it.
  LinkedFolders links(job_folder.lexically_normal());
  const bool inputs = subject == AssetSubject::JOB_INPUTS;
  // Job inputs have no remapped count, so their counts line leaves that number out.
  const std::size_t case_differs = report.count(AssetKind::CASE_DIFFERS);
  const std::size_t unmapped = report.count(AssetKind::UNMAPPED);
  out << (inputs ? messages::job_input_counts(
                       report.count(AssetKind::UPLOADED), report.count(AssetKind::LEFT_BEHIND),
                       report.count(AssetKind::MISSING), case_differs, unmapped)
                 : messages::asset_counts(report.count(AssetKind::UPLOADED),
                                          report.count(AssetKind::REMAPPED),
                                          report.count(AssetKind::LEFT_BEHIND),
                                          report.count(AssetKind::MISSING), case_differs, unmapped))
      << '\n';
  // There is one pass over all assets per kind, so each list keeps the report's order of assets.
  // Uploaded and remapped assets are counted above but never listed.
  for (AssetKind kind :
       {AssetKind::LEFT_BEHIND, AssetKind::MISSING, AssetKind::CASE_DIFFERS, AssetKind::UNMAPPED}) {
    std::size_t listed = 0;
    for (const SortedAsset& asset : report.assets) {
      // listed keeps counting past the cap, so after the pass it holds the kind's full count.
      // Example: 13 missing assets print 10 lines, listed ends at 13, and the line below adds "and
      // 3 more".
      if (asset.kind != kind || listed++ >= LISTED_PER_KIND) continue;
      if (kind == AssetKind::LEFT_BEHIND) {
        out << messages::asset_left_behind(
            escape_control(asset.path), advice_for(asset.file, job_folder, uploads_enabled, links));
      } else if (kind == AssetKind::CASE_DIFFERS) {
        // The message function is chosen by subject first, then called with the asset's path and
        // file.
        out << (inputs ? messages::job_input_case_differs : messages::asset_case_differs)(
            escape_control(asset.path), escape_control(asset.file));
      } else if (kind == AssetKind::UNMAPPED) {
        out << messages::asset_unmapped(escape_control(asset.path),
                                        escape_control(foreign_root(asset.path)));
      } else if (asset.why.empty()) {
        out << (inputs ? messages::job_input_missing : messages::asset_missing)(
            escape_control(asset.path), escape_control(asset.file));
      } else {
        out << (inputs ? messages::job_input_unusable : messages::asset_unusable)(
            escape_control(asset.path), escape_control(asset.file), asset.why);
      }
      out << '\n';
    }
    // Only a kind with more than ten entries gets the extra line.
    if (listed > LISTED_PER_KIND) out << messages::and_more(listed - LISTED_PER_KIND) << '\n';
  }
  out << std::flush;
}

void print_job_input_notes(const std::vector<std::string>& notes, std::ostream& out) {
  // Notes go through escape_control before printing, as asset paths do, and stop at the same cap.
  for (std::size_t at = 0; at < notes.size() && at < LISTED_PER_KIND; ++at)
    out << escape_control(notes[at]) << '\n';
  if (notes.size() > LISTED_PER_KIND)
    out << messages::and_more(notes.size() - LISTED_PER_KIND) << '\n';
}

void print_summary(const SubmissionPlan& plan, const UserInfo& user,
                   const std::vector<UploadFile>& listing, std::ostream& out) {
  out << messages::SUMMARY_HEADING << '\n'
      << messages::summary_names(plan.project_name, plan.submission_name) << '\n'
      << messages::summary_product(plan.product_key, plan.version) << '\n'
      << messages::summary_machine_type(plan.machine_type, plan.machine_name) << '\n'
      << messages::summary_machines(plan.machines, user.job_throughput_limit) << '\n';
  // The credits are formatted once and shown in whichever budget line is printed.
  std::string credits = format_float(user.credits_available);
  if (!plan.credits_budget) {
    out << messages::summary_no_budget(credits) << '\n';
  } else {
    std::string budget = format_float(plan.credits_budget->value);
    out << messages::summary_budget(budget, plan.credits_budget->action, credits) << '\n';
    // With more than one step file, the chain line multiplies the budget by the step count.
    // Example: a budget of 5 with 3 step files shows 15. A single step prints no such line.
    std::size_t steps = step_files(plan).size();
    if (steps > 1)
      out << messages::summary_chain_budget(
                 budget, steps, format_float(plan.credits_budget->value * double(steps)))
          << '\n';
  }
  if (!plan.upload.enabled) {
    out << messages::SUMMARY_NO_UPLOAD << '\n';
  } else {
    // The total size comes from the listing passed in, not from the plan.
    std::uintmax_t bytes = 0;
    for (const UploadFile& file : listing)
      bytes += file.size;
    out << messages::summary_files(listing.size(), messages::byte_size(bytes)) << '\n';
  }
  // An empty result from download_folder selects the no-download line. std::endl flushes the whole
  // summary.
  std::string downloads = download_folder(plan);
  out << (downloads.empty() ? std::string(messages::SUMMARY_NO_DOWNLOAD)
                            : messages::summary_download(downloads))
      << std::endl;
}

void print_job_ids(const Project& project, std::ostream& out) {
  for (const auto& job : project.jobs())
    out << messages::job_id(job->name(), job->id()) << '\n';
  out << std::flush;
}

// machine_type is optional on a job and shows as null when unset. The other fields are copied as
// the job reports them.
Json job_entries(const Project& project) {
  Json jobs = Json::array();
  for (const auto& job : project.jobs()) {
    Json entry = Json::object();
    entry["id"] = job->id();
    entry["name"] = job->name();
    entry["app"] = job->app();
    entry["app_version"] = job->app_version();
    entry["machine_type"] = job->machine_type() ? Json(*job->machine_type()) : Json(nullptr);
    entry["instances"] = job->instances();
    jobs.push_back(std::move(entry));
  }
  return jobs;
}

// The keys match early_result's, so a reader finds the same fields whether the flow ran or stopped
// early. request and inputs appear only on a dry run.
Json submit_result(const SubmissionPlan& plan, const SubmitOutcome& outcome,
                   std::string_view status, int exit_status,
                   const std::optional<std::string>& message, bool dry_run) {
  Json result = Json::object();
  result["status"] = status;
  result["exit_status"] = exit_status;
  // text_or_null turns an empty name into null, because an empty name means the flow had not
  // reached it.
  result["project_name"] = text_or_null(plan.project_name);
  result["submission_name"] = text_or_null(plan.submission_name);
  result["jobs"] = outcome.jobs;
  result["files"] = outcome.files ? Json(*outcome.files) : Json(nullptr);
  result["assets"] = plan.assets ? plan.assets->counts() : Json(nullptr);
  result["message"] = message ? Json(*message) : Json(nullptr);
  if (dry_run) {
    result["request"] = outcome.request;
    result["inputs"] = outcome.inputs;
  }
  return result;
}

// Nothing was gathered, so every field except project_name and message is null or an empty array.
// project_name comes straight from the arguments when given.
Json early_result(const SubmitArgs& args, const std::string& message, int exit_status) {
  Json result = Json::object();
  result["status"] = "failed";
  result["exit_status"] = exit_status;
  result["project_name"] = args.project_name ? text_or_null(*args.project_name) : Json(nullptr);
  result["submission_name"] = nullptr;
  result["jobs"] = Json::array();
  result["files"] = nullptr;
  result["assets"] = nullptr;
  result["message"] = message;
  if (args.dry_run) {
    result["request"] = nullptr;
    result["inputs"] = nullptr;
  }
  return result;
}

// If to_json_text throws a type_error, the value is dumped with the replace handler, which writes
// U+FFFD for each bad byte sequence. That text is parsed back and given to to_json_text again, so
// the output keeps to_json_text's formatting.
std::string result_text(const Json& result) {
  try {
    return to_json_text(result);
  } catch (const Json::type_error&) {
    return to_json_text(Json::parse(result.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
}

} // namespace quillbarrow::cli
