#pragma once
// Every line the submit, status and config commands print, in one place,
// spelled exactly as users and scripts read them.

#include "quillbarrow/files/disk_entry.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/model/project.hpp"
#include "quillbarrow/text/text.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::cli::messages {

inline constexpr std::string_view PROJECT_NAME_MISSING =
    "Error: '--project-name' argument not passed.";
inline constexpr std::string_view JOB_FILE_MISSING = "Error: '--job-file' argument not passed";
inline constexpr std::string_view JOB_FILE_NOT_ABSOLUTE = "Error: job file should be absolute path";
inline constexpr std::string_view JOB_FILE_NOT_A_FILE =
    "Error: job file should be a path to a file";
inline constexpr std::string_view FETCHING_USER_INFO = "Fetching user info...";
inline constexpr std::string_view FETCHING_PRODUCT_CHOICES = "Fetching product choices...";
inline constexpr std::string_view FETCHING_MACHINE_TYPES = "Fetching available machine types...";
inline constexpr std::string_view INPUT_SUBMISSION_NAME = "Input submission name:";
inline constexpr std::string_view STOPPING_SUBMISSION = "Stopping submission.";
inline constexpr std::string_view NO_PRODUCTS =
    "Error: no products are available for this account.";
inline constexpr std::string_view SENDING_SUBMISSION =
    "Sending project submission request to Tavrin service...";
inline constexpr std::string_view SUBMISSION_ACCEPTED[] = {
    "Project submission accepted.",
    "Tavrin service will start uploading the project files and submission of project to "
    "Quillbarrow system in the background.",
    "You can view your project submission's upload progress using Tavrin",
};

inline constexpr std::string_view JOB_FOLDER_NOT_UTF8 =
    "Error: the job folder's path is not UTF-8 text, so a request to Tavrin service cannot "
    "carry it";
inline constexpr std::string_view JOB_FILE_NAME_NOT_UTF8 =
    "Error: the job file's name is not UTF-8 text, so a request to Tavrin service cannot carry it";

// A job file whose name is one the tool itself writes or deletes in the job
// folder (a step file, the scene summary).
inline std::string job_file_name_taken(std::string_view name) {
  return concat({"Error: the job file's name '", escape_control(name),
                 "' is one the tool writes in the job folder (its step files and scene "
                 "summary); rename the job file."});
}

// A text option whose value cannot go into a request.
inline std::string option_not_utf8(std::string_view option) {
  return concat({"Error: the value of ", option, " is not UTF-8 text."});
}

// A job file that is a regular file but cannot be opened for reading.
inline std::string job_file_unreadable(std::string_view path, std::string_view reason) {
  return concat({"Error: cannot read job file '", escape_control(path), "': ", reason});
}

// The job folder cannot take what this submission writes there; `files`
// names them ("the scene summary and the remap file").
inline std::string job_folder_not_writable(std::string_view folder, std::string_view files,
                                           std::string_view reason) {
  return concat({"Error: the job folder '", escape_control(folder), "' cannot take ", files,
                 " this submission writes: ", reason});
}
inline constexpr std::string_view SCENE_FILES = "the scene summary and the remap file";
inline constexpr std::string_view STEP_FILES = "the step files";

// The reason of a failure to open a file, in the tool's words when the
// process ran out of file descriptors.
inline std::string open_failure_reason(int error) {
  if (error == EMFILE || error == ENFILE)
    return concat({"too many files are open (", errno_text(error),
                   "); raise the limit of open files (ulimit -n) or close other programs"});
  return errno_text(error);
}

// What stands at a path that should be a regular file, after the path:
// "does not exist", "is a folder", ...
inline std::string what_is_there(const DiskEntry& entry) {
  switch (entry.kind) {
  case DiskEntryKind::ABSENT:
    return entry.dangling_link ? "is a link to something that does not exist" : "does not exist";
  case DiskEntryKind::UNREACHABLE:
    return "cannot be looked at: " + errno_text(entry.error);
  case DiskEntryKind::REGULAR_FILE:
    return "is a regular file";
  case DiskEntryKind::FOLDER:
    return "is a folder";
  case DiskEntryKind::FIFO:
    return "is a FIFO";
  case DiskEntryKind::SOCKET:
    return "is a socket";
  case DiskEntryKind::DEVICE:
    return "is a device";
  case DiskEntryKind::OTHER:
    break;
  }
  return "is not a regular file";
}

// The line on standard error under the job-file lines above: the path as
// given and why it cannot be used.
// `absolute` is the path it would be, empty when the working folder is
// unknown.
inline std::string job_file_relative(std::string_view given, std::string_view absolute) {
  if (absolute.empty()) return concat({escape_control(given), " is relative"});
  return concat(
      {escape_control(given), " is relative; did you mean ", escape_control(absolute), "?"});
}
inline std::string job_file_entry(std::string_view path, const DiskEntry& entry) {
  return concat({escape_control(path), " ", what_is_there(entry)});
}

// "Error: " followed by a reason that names what failed.
inline std::string error(std::string_view reason) { return "Error: " + std::string(reason); }

inline std::string authentication_error(std::string_view text) {
  return "Authentication error: " + std::string(text);
}

inline std::string communication_error(std::string_view text) {
  return "Communication error with Tavrin service (possibly Tavrin service not running): " +
         std::string(text);
}

inline std::string user_info_failure(std::string_view report) {
  return "Error occurred while getting user info. Possible: " + std::string(report);
}

inline std::string submit_failure(std::string_view report) {
  return "Error occurred while submitting project. Possible: " + std::string(report);
}

inline std::string user_info_unusable(std::string_view why) {
  return "Error: the user info from Tavrin service is unusable: " + std::string(why);
}

inline std::string not_enough_credits(std::string_view credits) {
  return "Not enough credits to submit job (Credits: " + std::string(credits) + ")";
}

inline std::string invalid_product(std::string_view product) {
  return "Error: product '" + std::string(product) + "' is not a valid product value.";
}

inline std::string fetching_versions(std::string_view product) {
  return "Fetching available " + std::string(product) + " versions...";
}

inline std::string no_product_versions(std::string_view product) {
  return "Could not find any product versions for '" + std::string(product) + "' ('" +
         std::string(product) + "').";
}

inline std::string invalid_product_version(std::string_view version, std::string_view product) {
  return "Error: product version '" + std::string(version) +
         "' is not a valid product version for product '" + std::string(product) + "'.";
}

inline std::string no_machine_types(std::string_view product) {
  return "Warning: No machine types for product '" + std::string(product) + "' found.";
}

inline std::string invalid_machine_type(std::string_view machine_type) {
  return "Error: machine type '" + std::string(machine_type) + "' is not a valid machine id.";
}

inline std::string invalid_budget_action(std::string_view action) {
  return "Warning - Credits budget action '" + std::string(action) +
         "' for option '--credits-budget-action' is not a valid action.";
}

// The four lines of a refused submission, without the error messages that
// may follow them.
inline std::string submission_refused(std::string_view text) {
  return "Submission Failed.\n\nInvalid Request Error:\n" + std::string(text);
}

// ------------------------------------------------------------------
// Lines beyond the submission's own dialogue; they go to standard error.

// The asset report of a V-Ray scene.
// The counts of the kinds; those of an asset under another letter case
// and of one on an unmapped drive or share only when either is not zero.
// The two kinds an asset report counts besides its first ones, added to
// its count line only when one of them occurs.
inline std::string more_asset_counts(std::size_t case_differs, std::size_t unmapped) {
  if (case_differs == 0 && unmapped == 0) return {};
  return ", " + std::to_string(case_differs) + " case differs, " + std::to_string(unmapped) +
         " unmapped";
}
inline std::string asset_counts(std::size_t uploaded, std::size_t remapped, std::size_t left_behind,
                                std::size_t missing, std::size_t case_differs,
                                std::size_t unmapped) {
  return "Scene assets: " + std::to_string(uploaded) + " uploaded, " + std::to_string(remapped) +
         " remapped, " + std::to_string(left_behind) + " left behind, " + std::to_string(missing) +
         " missing" + more_asset_counts(case_differs, unmapped);
}
inline std::string asset_left_behind(std::string_view asset, std::string_view what_to_do) {
  return "Left behind: " + std::string(asset) + " (" + std::string(what_to_do) + ")";
}
inline std::string asset_missing(std::string_view asset, std::string_view looked_at) {
  return "Missing: " + std::string(asset) + " (not found at " + std::string(looked_at) +
         "; correct the path in the scene or add a path mapping for its folder)";
}
// A scene asset that is there but is no regular file, or an included file
// that is there but could not be read: `what` says which ("is a FIFO").
inline std::string asset_unusable(std::string_view asset, std::string_view file,
                                  std::string_view what) {
  return "Missing: " + std::string(asset) + " (" + std::string(file) + " " + std::string(what) +
         "; correct the path in the scene or add a path mapping for its folder)";
}
inline constexpr std::string_view UNREADABLE_INCLUDE = "is there but could not be read";
// The same, with why it could not be read (`error` an errno value).
inline std::string unreadable_include(int error) {
  return concat({UNREADABLE_INCLUDE, ": ", errno_text(error)});
}
// What a name with a tile or frame token that no file matches is.
inline constexpr std::string_view NO_TOKEN_MATCH = "matches no file by its tile or frame token";
// An asset or job input there only under another letter case; `where` is
// what names it ("scene", "job file").
inline std::string case_differs(std::string_view asset, std::string_view real_file,
                                std::string_view where) {
  return "Case differs: " + std::string(asset) + " (only " + std::string(real_file) +
         " is there; Linux workers match letter case, so correct the name in the " +
         std::string(where) + " or rename the file)";
}
inline std::string asset_case_differs(std::string_view asset, std::string_view real_file) {
  return case_differs(asset, real_file, "scene");
}
inline std::string job_input_case_differs(std::string_view input, std::string_view real_file) {
  return case_differs(input, real_file, "job file");
}
// An asset on another system's drive or share (`root`) that no path
// mapping covers.
inline std::string asset_unmapped(std::string_view asset, std::string_view root) {
  return "Unmapped: " + std::string(asset) + " (a path of another system; add a path mapping for " +
         std::string(root) +
         " to \"path_mappings\" in a settings file (quillbarrow-cli config show lists them))";
}
inline std::string and_more(std::size_t count) { return "and " + std::to_string(count) + " more"; }
inline constexpr std::string_view UPLOAD_SUBFOLDER_ASSET =
    "pass --upload-all-files or --upload-scene-assets";
inline constexpr std::string_view UPLOAD_HIDDEN_ASSET = "pass --upload-scene-assets";
inline constexpr std::string_view UPLOAD_DISABLED_ASSET =
    "nothing is uploaded with --disable-project-upload";
inline constexpr std::string_view OUTSIDE_ASSET =
    "copy it below the job folder or add a path mapping for its folder";
// A left-behind asset below a linked folder, which no upload follows.
inline std::string linked_folder_asset(std::string_view folder) {
  return "its folder " + std::string(folder) +
         " is a link, which uploads do not follow; copy it below the job folder or add a path "
         "mapping for its folder";
}
// `count` assets the farm will not find, of which `case_differs` are
// there only under another letter case and `unmapped` on a drive or share
// no path mapping covers.
// The kinds --strict-assets stops on, as its stop line names them: the
// two kinds beside the first two only when one of them occurs.
inline std::string stopping_asset_kinds(std::size_t case_differs, std::size_t unmapped) {
  if (case_differs > 0 && unmapped > 0)
    return "left behind, missing, under another letter case or unmapped";
  if (case_differs > 0) return "left behind, missing or under another letter case";
  if (unmapped > 0) return "left behind, missing or unmapped";
  return "left behind or missing";
}
inline std::string strict_assets_stop(std::size_t count, std::size_t case_differs,
                                      std::size_t unmapped) {
  return "Error: " + std::to_string(count) +
         (count == 1 ? " scene asset is " : " scene assets are ") +
         stopping_asset_kinds(case_differs, unmapped) + " (--strict-assets).";
}
inline std::string option_has_no_effect(std::string_view option) {
  return "Note: " + std::string(option) +
         " has no effect here: only V-Ray scenes and Amber, GROMACS and NAMD jobs have an asset "
         "report.";
}
inline constexpr std::string_view SCENE_ASSETS_WITHOUT_UPLOAD =
    "Error: --upload-scene-assets cannot be used with --disable-project-upload.";

// The asset report of an Amber, GROMACS or NAMD job: the input files its
// commands name.
inline std::string job_input_counts(std::size_t uploaded, std::size_t left_behind,
                                    std::size_t missing, std::size_t case_differs,
                                    std::size_t unmapped) {
  return "Job inputs: " + std::to_string(uploaded) + " uploaded, " + std::to_string(left_behind) +
         " left behind, " + std::to_string(missing) + " missing" +
         more_asset_counts(case_differs, unmapped);
}
inline std::string job_input_missing(std::string_view input, std::string_view looked_at) {
  return "Missing: " + std::string(input) + " (not found at " + std::string(looked_at) +
         "; correct the path in the job file or copy the file below the job folder)";
}
// A job input that is there but cannot be used: `what` says why ("is a
// FIFO", "lies outside the job folder").
inline std::string job_input_unusable(std::string_view input, std::string_view file,
                                      std::string_view what) {
  return "Missing: " + std::string(input) + " (" + std::string(file) + " " + std::string(what) +
         "; correct the path in the job file or copy the file below the job folder)";
}
inline constexpr std::string_view OUTSIDE_JOB_FOLDER =
    "lies outside the job folder, which is all the farm receives";
inline constexpr std::string_view FOREIGN_JOB_INPUT =
    "is a path on another system's drive or share, which the farm cannot reach";
inline std::string strict_job_inputs_stop(std::size_t count, std::size_t case_differs,
                                          std::size_t unmapped) {
  return "Error: " + std::to_string(count) + (count == 1 ? " job input is " : " job inputs are ") +
         stopping_asset_kinds(case_differs, unmapped) + " (--strict-assets).";
}
// Where a job input is named: an option of a command on a line of the job
// file, or a keyword or an include of a file.
inline std::string named_by_option(std::string_view option, std::string_view command,
                                   std::size_t line) {
  return std::string(option) + " of " + std::string(command) + " on line " + std::to_string(line);
}
inline std::string named_by_keyword(std::string_view keyword, std::string_view file) {
  return std::string(keyword) + " in " + std::string(file);
}
inline std::string included_by(std::string_view file) { return "#include in " + std::string(file); }
inline std::string unresolved_job_input(std::string_view value, std::string_view named_by) {
  return "Note: " + std::string(value) + " (" + std::string(named_by) +
         ") holds a variable or a command and is not checked.";
}
inline std::string checkpoint_absent(std::string_view file, std::string_view named_by) {
  return "Note: the checkpoint " + std::string(file) + " (" + std::string(named_by) +
         ") is not there; the run starts afresh without it.";
}
inline std::string library_job_input(std::string_view file, std::string_view named_by) {
  return "Note: " + std::string(file) + " (" + std::string(named_by) +
         ") is not in the job folder; it is taken as a file of the program's installation.";
}
inline std::string conditional_include_absent(std::string_view file, std::string_view named_by) {
  return "Note: " + std::string(file) + " (" + std::string(named_by) +
         ", inside #ifdef or #ifndef) is not there; it is read only when its condition holds.";
}
inline std::string job_input_too_large(std::string_view file, std::size_t limit_mib) {
  return "Note: " + std::string(file) + " is larger than " + std::to_string(limit_mib) +
         " MiB; the files it names are not checked.";
}
inline std::string unknown_job_command(std::string_view command, std::size_t line) {
  return "Note: " + std::string(command) + " on line " + std::to_string(line) +
         " is not a command this tool knows; its files are not checked.";
}
inline std::string unchecked_job_inputs(std::string_view command, std::size_t line,
                                        std::string_view why) {
  return "Note: the inputs of " + std::string(command) + " on line " + std::to_string(line) +
         " are not checked: " + std::string(why) + ".";
}
inline constexpr std::string_view MULTIDIR_INPUTS = "it runs in each of its -multidir folders";
inline constexpr std::string_view GROUPFILE_INPUTS = "its groupfile names them, one group a line";

// An Unreal project folder's `Content` or `Config` folder that stays behind.
inline std::string unreal_folder_not_uploaded(std::string_view folder, bool uploads_disabled) {
  return "Note: the project folder's " + std::string(folder) + " folder will not be uploaded (" +
         (uploads_disabled ? "nothing is uploaded with --disable-project-upload"
                           : "pass --upload-all-files to upload it") +
         ").";
}

// The summary printed before the confirmation.
inline constexpr std::string_view SUMMARY_HEADING = "Submission summary:";
inline std::string summary_names(std::string_view project, std::string_view submission) {
  return "  Project: " + std::string(project) + ", submission: " + std::string(submission);
}
inline std::string summary_product(std::string_view product, std::string_view version) {
  return "  Product: " + std::string(product) + " " + std::string(version);
}
inline std::string summary_machine_type(std::string_view id, std::string_view name) {
  return "  Machine type: " + std::string(id) + " (" + std::string(name) + ")";
}
inline std::string summary_machines(long long machines, long long account_default) {
  if (machines > 0) return "  Machines: " + std::to_string(machines);
  return "  Machines: the account's default (" + std::to_string(account_default) + ")";
}
inline std::string summary_no_budget(std::string_view credits_available) {
  return "  Credits budget: none (limited by the " + std::string(credits_available) +
         " credits available)";
}
inline std::string summary_budget(std::string_view budget, std::string_view action,
                                  std::string_view credits_available) {
  return "  Credits budget: " + std::string(budget) + " per job, then " + std::string(action) +
         " (" + std::string(credits_available) + " credits available)";
}
inline std::string summary_chain_budget(std::string_view budget, std::size_t steps,
                                        std::string_view total) {
  return "  The whole chain can spend at most " + std::string(budget) + " x " +
         std::to_string(steps) + " steps = " + std::string(total) + " credits";
}
inline std::string summary_files(std::size_t count, std::string_view size) {
  return "  Files to upload: " + std::to_string(count) + " (" + std::string(size) + ")";
}
// A file size: bytes below 1 KiB, else KiB, MiB or GiB with one decimal.
inline std::string byte_size(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(UNITS)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}
inline constexpr std::string_view SUMMARY_NO_UPLOAD =
    "  Files to upload: none (--disable-project-upload)";
inline std::string summary_download(std::string_view folder) {
  return "  Results downloaded to: " + std::string(folder);
}
inline constexpr std::string_view SUMMARY_NO_DOWNLOAD = "  Results: not downloaded";

// After an accepted submission, one line per job.
inline std::string job_id(std::string_view job_name, std::string_view id) {
  return std::string(job_name) + ": " + std::string(id);
}

// A dry run's last line on standard error.
inline constexpr std::string_view DRY_RUN_NOTHING_SENT =
    "Dry run: nothing was sent and nothing was written in the job folder.";

// The agent's own words about a failure, on standard error after the
// closing message.
inline std::string agent_said(std::string_view text) {
  return "Tavrin service said: " + escape_control(text);
}

// Once a request has waited a while for the agent (standard error, on a
// terminal only): which request, and when the tool gives up on it.
inline std::string waiting_for_agent(std::string_view request, std::string_view timeout_seconds) {
  return concat({"Still waiting for Tavrin service to answer ", request, " (giving up after ",
                 timeout_seconds, " s)..."});
}

// The line of a word on the command line that is ignored.
inline std::string unknown_argument(std::string_view word) {
  return "warning: ignoring unknown argument '" + std::string(word) + "'";
}

// The error of a word on the command line that is an option mistyped: it
// is this close to `option`.
inline std::string mistyped_option(std::string_view word, std::string_view option) {
  return "unknown option '" + std::string(word) + "' (did you mean '" + std::string(option) + "'?)";
}

// Why the value of --project-name cannot be used.
inline std::string unfit_project_name(ProjectNameFault fault) {
  std::string_view why;
  switch (fault) {
  case ProjectNameFault::BLANK:
    why = "it is empty or only white space";
    break;
  case ProjectNameFault::NOT_UTF8:
    why = "it is not UTF-8 text";
    break;
  case ProjectNameFault::CONTROL_CHARACTER:
    why = "it holds a control character";
    break;
  case ProjectNameFault::BACKSLASH:
    why = "it holds a backslash";
    break;
  case ProjectNameFault::DOT_COMPONENT:
    why = "it has a '.' or '..' component";
    break;
  }
  return concat({"Error: '--project-name' argument is not a valid project name: ", why, "."});
}

// The line on standard error before "Stopping submission." when the input
// ended with `question` (its text) unanswered: the options that answer it.
inline std::string unanswered_question(std::string_view question,
                                       std::span<const std::string_view> options) {
  std::string line = concat({"input ended without an answer to \"", question, "\""});
  for (std::size_t i = 0; i < options.size(); ++i)
    line += concat({i == 0 ? ": pass " : " or ", options[i]});
  return line;
}

// The line on standard error before the refusal of an option's value by the
// question it answers.
inline std::string option_refused(std::string_view option, std::string_view question) {
  return concat({"the value of ", option, " is refused as the answer to \"", question, "\""});
}

// Standard output could not take what was written to it (a full disk, a
// closed descriptor); the system's reason is not kept by the stream.
inline constexpr std::string_view OUTPUT_LOST = "Error: standard output could not be written.";
inline constexpr std::string_view OUTPUT_LOST_AFTER_ACCEPTANCE =
    "Warning: the submission was accepted, but standard output could not be written.";

// What --version prints.
inline std::string version_line(std::string_view program, std::string_view version) {
  return std::string(program) + " " + std::string(version);
}

// ---- shown by the terminal front end only (plain mode leaves them out) ----

// A list entry with its description: "cpu-16 — 16 cores".
inline std::string choice_with_description(std::string_view name, std::string_view description) {
  return std::string(name) + " \xe2\x80\x94 " + std::string(description);
}

// The marks of a list that is longer than the window: "↑ 3 more", "↓ 12 more".
inline std::string more_above(std::size_t count) {
  return "\xe2\x86\x91 " + std::to_string(count) + " more";
}
inline std::string more_below(std::size_t count) {
  return "\xe2\x86\x93 " + std::to_string(count) + " more";
}

// Beside a list's question while the user types to filter its entries.
inline std::string list_filter(std::string_view filter) { return "filter: " + std::string(filter); }
// In place of a list's entries when none holds the typed filter.
inline constexpr std::string_view NO_MATCHING_ENTRY = "no entry matches the filter";

// Under the credits budget question.
inline std::string credits_available(std::string_view credits) {
  return "Credits available: " + std::string(credits);
}

// --machines beyond the range its question allows; the value is sent as given.
inline std::string machines_out_of_range(long long machines, long long max) {
  return concat({"warning: --machines ", std::to_string(machines),
                 " is outside the range the machine count question allows (0 to ",
                 std::to_string(max), "); it is sent as given."});
}

// After a refused --product-version: the versions there are, ten at most.
inline std::string versions_offered(std::string_view product,
                                    const std::vector<std::string>& versions) {
  constexpr std::size_t SHOWN = 10;
  std::string line = concat({"Versions of ", product, ": "});
  for (std::size_t i = 0; i < versions.size() && i < SHOWN; ++i)
    line += concat({i == 0 ? "" : ", ", escape_control(versions[i])});
  if (versions.size() > SHOWN) line += " and " + std::to_string(versions.size() - SHOWN) + " more";
  return line;
}

// The chosen product does not fit the job file's extension: `reason` says
// how ("its extension .uproject names unreal").
inline std::string product_does_not_fit(std::string_view file_name, std::string_view product,
                                        std::string_view reason) {
  return concat({"warning: ", escape_control(file_name), " does not look like a job file for ",
                 product, " (", reason, ")."});
}
inline std::string extension_names(std::string_view extension, std::string_view product) {
  return concat({"its extension ", extension, " names ", product});
}
inline std::string product_expects(std::string_view product, std::string_view extension) {
  return concat({product, " takes ", extension, " files"});
}

// After a refused machine count.
inline std::string machine_count_range(long long max) {
  return "a whole number from 0 to " + std::to_string(max);
}

// A refusal with what the answer must be: "Invalid input (a whole number from 0 to 10)".
inline std::string refusal_with_hint(std::string_view refusal, std::string_view hint) {
  return std::string(refusal) + " (" + std::string(hint) + ")";
}

// ------------------------------------------------------------ settings --
// The reason a settings file stops the command; the command prints it with
// error() in front.

inline std::string settings_file_fault(std::string_view path, std::string_view reason) {
  return concat({"settings file '", path, "' ", reason});
}
inline std::string settings_file_unopenable(std::string_view why) {
  return concat({"cannot be opened: ", why});
}
inline std::string settings_file_unreadable(std::string_view why) {
  return concat({"cannot be read: ", why});
}
inline constexpr std::string_view SETTINGS_FILE_IS_FOLDER = "is a folder, not a file";
inline constexpr std::string_view SETTINGS_FILE_NOT_REGULAR =
    "is not a regular file (a FIFO, a socket or a device)";
inline std::string settings_file_too_large(std::size_t bytes) {
  return "is larger than " + std::to_string(bytes) + " bytes";
}
inline std::string settings_file_not_json(std::string_view why) {
  return concat({"is not valid JSON: ", why});
}
inline constexpr std::string_view SETTINGS_FILE_NOT_OBJECT = "does not hold a JSON object";
inline constexpr std::string_view PATH_MAPPINGS_NOT_OBJECT =
    "has a \"path_mappings\" member that is not a JSON object";
inline std::string path_mapping_target_not_text(std::string_view prefix) {
  return concat({"has a path mapping whose target is not a text (prefix '", prefix, "')"});
}
inline std::string path_mapping_control_character(std::string_view prefix) {
  return concat({"has a path mapping that holds a control character (prefix '", prefix, "')"});
}
inline std::string too_many_path_mappings(std::size_t most) {
  return "brings the path mappings to more than " + std::to_string(most);
}

// ------------------------------------------------ the job folder's lock --

// On standard error while a submission waits for another one in its folder.
inline std::string job_folder_wait(std::string_view folder, long long seconds) {
  return concat({"Note: another submission is using the job folder '", folder, "'; waiting up to ",
                 std::to_string(seconds), " seconds for it."});
}
inline std::string job_folder_busy(std::string_view folder) {
  return concat({"Error: another submission is using the job folder '", folder,
                 "'; try again when it has ended."});
}

// ------------------------------------------------------ status command --
// Its agent failures use authentication_error and communication_error above.

inline std::string unknown_project(std::string_view name) {
  return "Error: project '" + std::string(name) + "' is not known to Tavrin service.";
}

inline std::string no_project_status(std::string_view name) {
  return "Error: Tavrin service gave no status for project '" + std::string(name) + "'.";
}

inline std::string status_failure(std::string_view report) {
  return "Error occurred while getting project status. Possible: " + std::string(report);
}

// ------------------------------------- receipts, replay, history, diff --

// A recorded file that is not as it was: its size, its modification time or
// (checked by hash) its content; or it is gone.
inline std::string file_size_changed(std::string_view path, std::uintmax_t recorded,
                                     std::uintmax_t now) {
  return concat({"changed: ", path, " (size ", std::to_string(recorded), " \xe2\x86\x92 ",
                 std::to_string(now), ")"});
}
inline std::string file_modified(std::string_view path) {
  return concat({"changed: ", path, " (modified)"});
}
inline std::string file_content_changed(std::string_view path) {
  return concat({"changed: ", path, " (content)"});
}
inline std::string file_missing(std::string_view path) { return concat({"missing: ", path}); }

// After an accepted submission or replay, when its receipt was written or
// could not be.
inline std::string receipt_written(std::string_view path) { return concat({"Receipt: ", path}); }
inline std::string receipt_not_written(std::string_view reason) {
  return concat({"Warning: the receipt was not written: ", reason});
}

// A replay stopped by changed or missing files.
inline std::string replay_files_changed(std::size_t count) {
  return concat({"Error: ", std::to_string(count),
                 count == 1 ? " recorded file has" : " recorded files have",
                 " changed since; pass --allow-changed to send the request anyway."});
}
// A replay that goes on although files changed.
inline std::string replay_changes_allowed(std::size_t count) {
  return concat({"Note: sending although ", std::to_string(count),
                 count == 1 ? " recorded file has" : " recorded files have",
                 " changed (--allow-changed)."});
}
// A replay of a bare request, which lists no files to check.
inline std::string replay_unchecked(std::string_view file) {
  return concat(
      {"Note: ", file, " holds a bare request without a list of files: it is sent unchecked."});
}

// diff of a bare request.
inline std::string nothing_recorded(std::string_view file) {
  return concat({"Error: ", file,
                 " holds a bare request without a list of files: there is nothing to compare."});
}

// history: a receipt that cannot be read is passed over.
inline std::string receipt_skipped(std::string_view reason) {
  return concat({"warning: skipping a receipt: ", reason});
}

// One line of history: time, project, submission name, jobs, receipt.
inline std::string history_line(std::string_view submitted_at, std::string_view project,
                                std::string_view submission, std::size_t jobs,
                                std::string_view receipt) {
  return concat({submitted_at, "  ", project, "  ", submission, "  ", std::to_string(jobs),
                 jobs == 1 ? " job" : " jobs", "  ", receipt});
}

// ------------------------------------------------------ config command --

// The origin of a setting that no settings file set.
inline constexpr std::string_view DEFAULT_ORIGIN = "default";

// One setting in force: its name, its value as JSON text, and the file it
// comes from or DEFAULT_ORIGIN.
inline std::string setting_line(std::string_view name, std::string_view value,
                                std::string_view origin) {
  return concat({name, ": ", value, "  (", origin, ")"});
}

inline constexpr std::string_view SETTINGS_FILES_HEADING =
    "Settings files, in the order they are read (a later one wins):";
inline constexpr std::string_view SETTINGS_FILE_READ = "read";
inline constexpr std::string_view SETTINGS_FILE_ABSENT = "not present";

// One settings file under SETTINGS_FILES_HEADING, with what became of it.
inline std::string settings_file_line(std::string_view path, std::string_view state) {
  return concat({"  ", path, "  (", state, ")"});
}

} // namespace quillbarrow::cli::messages
