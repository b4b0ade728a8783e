/*
 * Holds the per-product table the submit command consults and the lookups over it. product_for
 * falls back to a plain simulation entry for unknown keys, product_misfit compares a key with the
 * product that claims the file's extension, and rule_failure runs the entry's job-file rule and
 * names its support link on failure. The table and fallback have static storage, so returned
 * references stay valid.
 */
#include "quillbarrow/cli/products.hpp"

#include <array>
#include <filesystem>
#include <utility>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/submit/job_file.hpp"

namespace quillbarrow::cli {

namespace {

// Prefix of every rule failure; rule_failure appends the product's instructions link to it.
constexpr std::string_view RULE_MESSAGE =
    "Error: Please provide a valid job file as per the instructions - ";

// Any product the table does not know.
constexpr Product SIMULATION = {.operation = "simulation",
                                .default_machines = 0,
                                .job_file_reading = JobFileReading::CHECK_TEXT,
                                .rule = nullptr,
                                .instructions = "",
                                .has_scene_step = false,
                                .extra_questions = ExtraQuestions::NONE,
                                .job_shape = JobShape::ONE_JOB,
                                .offered_to_media_accounts = false,
      .job_file_extension = ""};

// Keys are matched by exact text in this order. Only the vray and unreal entries carry an
// extension, so only they can be found from a job file's name; job_commands is left out where it
// keeps its NONE default.
const std::array<std::pair<std::string_view, Product>, 5> PRODUCTS = {{
    {product::VRAY,
     {.operation = "render",
      .default_machines = 0,
      .job_file_reading = JobFileReading::CHECK_TEXT,
      .rule = nullptr,
      .instructions = "",
      .has_scene_step = true,
      .extra_questions = ExtraQuestions::NONE,
      .job_shape = JobShape::SCENE,
      .offered_to_media_accounts = true,
      .job_file_extension = ".vrscene"}},
    {product::AMBER,
     {.operation = "simulation",
      .default_machines = 1,
      .job_file_reading = JobFileReading::LINES,
      .rule = amber_job_passes,
      .instructions = "https://support.quillbarrow.com/portal/en/kb/articles/submitting-amber-jobs",
      .has_scene_step = false,
      .extra_questions = ExtraQuestions::NONE,
      .job_shape = JobShape::LINE_STEPS,
      .offered_to_media_accounts = false,
      .job_file_extension = "",
      .job_commands = JobCommands::AMBER}},
    {product::GROMACS,
     {.operation = "simulation",
      .default_machines = 0,
      .job_file_reading = JobFileReading::LINES,
      .rule = gromacs_job_passes,
      .instructions = 
          "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-gromacs-job",
      .has_scene_step = false,
      .extra_questions = ExtraQuestions::NONE,
      .job_shape = JobShape::LINE_STEPS,
      .offered_to_media_accounts = false,
      .job_file_extension = "",
      .job_commands = JobCommands::GROMACS}},
    {product::NAMD,
     {.operation = "simulation",
      .default_machines = 0,
      .job_file_reading = JobFileReading::LINES,
      .rule = namd_job_passes,
      .instructions = "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-namd-job",
      .has_scene_step = false,
      .extra_questions = ExtraQuestions::NONE,
      .job_shape = JobShape::LINE_STEPS,
      .offered_to_media_accounts = false,
      .job_file_extension = "",
      .job_commands = JobCommands::NAMD}},
    {product::UNREAL,
     {.operation = "render",
      .default_machines = 1,
      .job_file_reading = JobFileReading::CHECK_TEXT,
      .rule = nullptr,
      .instructions = "",
      .has_scene_step = false,
      .extra_questions = ExtraQuestions::UNREAL_OPTIONS,
      .job_shape = JobShape::UNREAL,
      .offered_to_media_accounts = true,
      .job_file_extension = ".uproject"}},
}};

}  // namespace

// Linear scan; the first key equal to `key` exactly wins, so "VRay" does not find vray and gets
// SIMULATION.
const Product& product_for(std::string_view key) {
  for (const auto& [product_key, product] : PRODUCTS)
    if (product_key == key) return product;
  return SIMULATION;
}

namespace {

// The extension of a job file's name, in ASCII lower case.
std::string extension_of(std::string_view job_file_name) {
  // std::filesystem takes the text from the last dot of the file name: "a.tar.gz" gives ".gz", and
  // "README" or a bare ".vrscene" gives nothing, since a leading dot starts the stem.
  std::string extension = std::filesystem::path(job_file_name).extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

}  // namespace

std::optional<std::string_view> product_for_job_file(std::string_view job_file_name) {
  const std::string extension = extension_of(job_file_name);
  // Without this, a name with no extension would match every product whose job_file_extension is
  // empty.
  if (extension.empty()) return std::nullopt;
  for (const auto& [key, product] : PRODUCTS)
    if (product.job_file_extension == extension) return key;
  return std::nullopt;
}

std::optional<std::string> product_misfit(std::string_view product_key,
                                          std::string_view job_file_name) {
  const std::optional<std::string_view> named = product_for_job_file(job_file_name);
  // Example: "shot.VRSCENE" submitted as unreal lowers to ".vrscene", which vray claims, so the
  // warning names both.
  if (named && *named != product_key)
    return messages::product_does_not_fit(
        job_file_name, product_key, messages::extension_names(extension_of(job_file_name), *named));
  const std::string_view expected = product_for(product_key).job_file_extension;
  // Example: "run.sh" as vray: no product claims ".sh" but vray expects ".vrscene", so it warns;
  // "run.sh" as amber expects nothing and passes.
  if (!named && !expected.empty())
    return messages::product_does_not_fit(job_file_name, product_key,
                                          messages::product_expects(product_key, expected));
  return std::nullopt;
}

std::optional<std::string> rule_failure(const Product& product,
                                        const std::vector<std::string>& lines,
                                        const std::filesystem::path& job_folder) {
  // Short-circuits in order: an empty file or a product without a rule never calls the rule, so a
  // rule is only ever given at least one line.
  if (lines.empty() || product.rule == nullptr || product.rule(lines, job_folder))
    return std::nullopt;
  return std::string(RULE_MESSAGE) + std::string(product.instructions);
}

}  // namespace quillbarrow::cli
