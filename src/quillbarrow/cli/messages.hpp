#pragma once
// Every line the submit and status commands print, in one place, spelled
// exactly as users and scripts read them.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbarrow::cli::messages {

inline constexpr std::string_view PROJECT_NAME_MISSING = "Error: '--project-name' argument not passed.";
inline constexpr std::string_view JOB_FILE_MISSING = "Error: '--job-file' argument not passed";
inline constexpr std::string_view JOB_FILE_NOT_ABSOLUTE = "Error: job file should be absolute path";
inline constexpr std::string_view JOB_FILE_NOT_A_FILE = "Error: job file should be a path to a file";
inline constexpr std::string_view FETCHING_USER_INFO = "Fetching user info...";
inline constexpr std::string_view FETCHING_PRODUCT_CHOICES = "Fetching product choices...";
inline constexpr std::string_view FETCHING_MACHINE_TYPES = "Fetching available machine types...";
inline constexpr std::string_view INPUT_SUBMISSION_NAME = "Input submission name:";
inline constexpr std::string_view STOPPING_SUBMISSION = "Stopping submission.";
inline constexpr std::string_view NO_PRODUCTS = "Error: no products are available for this account.";
inline constexpr std::string_view SENDING_SUBMISSION =
    "Sending project submission request to Tavrin service...";
inline constexpr std::string_view SUBMISSION_ACCEPTED[] = {
    "Project submission accepted.",
    "Tavrin service will start uploading the project files and submission of project to "
    "Quillbarrow system in the background.",
    "You can view your project submission's upload progress using Tavrin",
};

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

// The line of a word on the command line that is ignored; `suggestion`,
// when not empty, names the option the word was probably meant to be.
inline std::string unknown_argument(std::string_view word, std::string_view suggestion) {
  std::string line = "warning: ignoring unknown argument '" + std::string(word) + "'";
  if (!suggestion.empty()) line += " (did you mean '" + std::string(suggestion) + "'?)";
  return line;
}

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

// Under the credits budget question.
inline std::string credits_available(std::string_view credits) {
  return "Credits available: " + std::string(credits);
}

// After a refused machine count.
inline std::string machine_count_range(long long max) {
  return "a whole number from 0 to " + std::to_string(max);
}

// A refusal with what the answer must be: "Invalid input (a whole number from 0 to 10)".
inline std::string refusal_with_hint(std::string_view refusal, std::string_view hint) {
  return std::string(refusal) + " (" + std::string(hint) + ")";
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

}  // namespace quillbarrow::cli::messages
