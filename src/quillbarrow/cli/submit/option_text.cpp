/*
 * Checks the free-text submit options for UTF-8 before any request is built. A table pairs each
 * option's command-line name with a pointer to its SubmitArgs member, and option_not_utf8 walks
 * that table in order, reading each value through the pointer.
 */
#include "quillbarrow/cli/submit/option_text.hpp"

#include <array>
#include <string>
#include <utility>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

using TextOption = std::optional<std::string> SubmitArgs::*;

// The order here is the order in which option_not_utf8 reports. An option left out of this table
// is never checked here.
constexpr std::array<std::pair<std::string_view, TextOption>, 8> TEXT_OPTIONS = {{
    {"--product", &SubmitArgs::product},
    {"--product-version", &SubmitArgs::product_version},
    {"--machine-type", &SubmitArgs::machine_type},
    {"--submission-name", &SubmitArgs::submission_name},
    {"--credits-budget-action", &SubmitArgs::credits_budget_action},
    {"--unreal-args", &SubmitArgs::unreal_args},
    {"--download-path", &SubmitArgs::download_path},
    {"--output-path", &SubmitArgs::output_path},
}};

}  // namespace

std::optional<std::string_view> option_not_utf8(const SubmitArgs& args) {
  for (const auto& [name, option] : TEXT_OPTIONS) {
    // An option that was not given is skipped, not reported.
    const std::optional<std::string>& value = args.*option;
    if (value && find_invalid_utf8(*value)) return name;
  }
  return std::nullopt;
}

}  // namespace quillbarrow::cli
