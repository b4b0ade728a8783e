#pragma once
// What the submit command knows about each product, in one table: the
// operation its jobs run, its default machine count, how its job file is
// read and the rule that file must meet, whether it has a scene step or
// extra questions, and the shape of the jobs it is sent as.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::cli {

// Product keys, as the catalogue and jobs name them.
namespace product {
inline constexpr std::string_view VRAY = "vray";
inline constexpr std::string_view AMBER = "amber";
inline constexpr std::string_view GROMACS = "gromacs";
inline constexpr std::string_view NAMD = "namd";
inline constexpr std::string_view UNREAL = "unreal";
}  // namespace product

// How the job file is read before the questions go on.
enum class JobFileReading {
  CHECK_TEXT,  // checked as UTF-8 text without being kept (scenes run to several GB)
  LINES,       // kept as its lines: each line may become a job
};

// The extra questions a product asks after the submission name.
enum class ExtraQuestions { NONE, UNREAL_OPTIONS };

// The jobs a submission is sent as.
enum class JobShape {
  ONE_JOB,     // one job on the job file; results downloaded to the job folder
  SCENE,       // one job with the remap file; results to the default folder
  UNREAL,      // one job with the Unreal options; results where they say
  LINE_STEPS,  // one job per line when there are several, each after the one before
};

// The program whose commands a job file's lines hold, whose input files
// the asset report covers; NONE for the products without such commands.
enum class JobCommands { NONE, AMBER, GROMACS, NAMD };

// The job-file rule: true when the lines pass (relative paths are taken
// from the job folder).
using JobFileRule = bool (*)(const std::vector<std::string>& lines,
                             const std::filesystem::path& job_folder);

struct Product {
  std::string_view operation;
  long long default_machines;
  JobFileReading job_file_reading;
  JobFileRule rule;               // null: no rule
  std::string_view instructions;  // the support link named when the rule fails
  bool has_scene_step;
  ExtraQuestions extra_questions;
  JobShape job_shape;
  bool offered_to_media_accounts;  // kept in the catalogue of a media-only account
  std::string_view job_file_extension;  // the extension its job files have; empty: any
  JobCommands job_commands = JobCommands::NONE;
};

// The entry of `key`; a key the table does not know (the catalogue may
// offer more) gets the plain simulation entry.
const Product& product_for(std::string_view key);

// The product whose job files have the extension of `job_file_name`
// (".vrscene": vray, ".uproject": unreal; ASCII letter case ignored), or
// nothing when no product claims it.
std::optional<std::string_view> product_for_job_file(std::string_view job_file_name);

// The warning that `product_key` does not fit the extension of
// `job_file_name` (a .uproject file submitted as vray, a .sh file as vray),
// or nothing when it fits.
std::optional<std::string> product_misfit(std::string_view product_key,
                                          std::string_view job_file_name);

// The rule message ("Error: Please provide a valid job file as per the
// instructions - " and the support link) when `product`'s rule fails on
// `lines`, or nothing. An empty job file passes every rule.
std::optional<std::string> rule_failure(const Product& product,
                                        const std::vector<std::string>& lines,
                                        const std::filesystem::path& job_folder);

}  // namespace quillbarrow::cli
