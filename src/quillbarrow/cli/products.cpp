#include "quillbarrow/cli/products.hpp"

#include <array>
#include <utility>

#include "quillbarrow/cli/job_file.hpp"

namespace quillbarrow::cli {

namespace {

constexpr std::string_view RULE_MESSAGE =
    "Error: Please provide a valid job file as per the instructions - ";

constexpr Product SIMULATION = {"simulation", 0, JobFileReading::CHECK_TEXT, nullptr, "",
                                false,        ExtraQuestions::NONE, JobShape::ONE_JOB, false};

const std::array<std::pair<std::string_view, Product>, 5> PRODUCTS = {{
    {product::VRAY,
     {"render", 0, JobFileReading::CHECK_TEXT, nullptr, "", true, ExtraQuestions::NONE,
      JobShape::SCENE, true}},
    {product::AMBER,
     {"simulation", 1, JobFileReading::LINES, amber_job_passes,
      "https://support.quillbarrow.com/portal/en/kb/articles/submitting-amber-jobs", false,
      ExtraQuestions::NONE, JobShape::LINE_STEPS, false}},
    {product::GROMACS,
     {"simulation", 0, JobFileReading::LINES, gromacs_job_passes,
      "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-gromacs-job", false,
      ExtraQuestions::NONE, JobShape::LINE_STEPS, false}},
    {product::NAMD,
     {"simulation", 0, JobFileReading::LINES, namd_job_passes,
      "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-namd-job", false,
      ExtraQuestions::NONE, JobShape::LINE_STEPS, false}},
    {product::UNREAL,
     {"render", 1, JobFileReading::CHECK_TEXT, nullptr, "", false, ExtraQuestions::UNREAL_OPTIONS,
      JobShape::UNREAL, true}},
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
