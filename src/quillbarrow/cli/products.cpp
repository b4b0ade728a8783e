#include "quillbarrow/cli/products.hpp"

#include <array>
#include <utility>

#include "quillbarrow/cli/submit/job_file.hpp"

namespace quillbarrow::cli {

namespace {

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
                                .offered_to_media_accounts = false};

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
      .offered_to_media_accounts = true}},
    {product::AMBER,
     {.operation = "simulation",
      .default_machines = 1,
      .job_file_reading = JobFileReading::LINES,
      .rule = amber_job_passes,
      .instructions = "https://support.quillbarrow.com/portal/en/kb/articles/submitting-amber-jobs",
      .has_scene_step = false,
      .extra_questions = ExtraQuestions::NONE,
      .job_shape = JobShape::LINE_STEPS,
      .offered_to_media_accounts = false}},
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
      .offered_to_media_accounts = false}},
    {product::NAMD,
     {.operation = "simulation",
      .default_machines = 0,
      .job_file_reading = JobFileReading::LINES,
      .rule = namd_job_passes,
      .instructions = "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-namd-job",
      .has_scene_step = false,
      .extra_questions = ExtraQuestions::NONE,
      .job_shape = JobShape::LINE_STEPS,
      .offered_to_media_accounts = false}},
    {product::UNREAL,
     {.operation = "render",
      .default_machines = 1,
      .job_file_reading = JobFileReading::CHECK_TEXT,
      .rule = nullptr,
      .instructions = "",
      .has_scene_step = false,
      .extra_questions = ExtraQuestions::UNREAL_OPTIONS,
      .job_shape = JobShape::UNREAL,
      .offered_to_media_accounts = true}},
}};

}  // namespace

const Product& product_for(std::string_view key) {
  for (const auto& [product_key, product] : PRODUCTS)
    if (product_key == key) return product;
  return SIMULATION;
}

std::optional<std::string> rule_failure(const Product& product,
                                        const std::vector<std::string>& lines,
                                        const std::filesystem::path& job_folder) {
  if (lines.empty() || product.rule == nullptr || product.rule(lines, job_folder))
    return std::nullopt;
  return std::string(RULE_MESSAGE) + std::string(product.instructions);
}

}  // namespace quillbarrow::cli
