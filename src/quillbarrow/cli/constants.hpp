#pragma once
// Constants shared by the front end: application name, product keys and
// groups, support-article links and credits-budget actions.

#include <array>
#include <string>
#include <string_view>

namespace quillbarrow::cli {

inline constexpr std::string_view APP_NAME = "quillbarrow-cli";
inline constexpr std::string_view APP_AUTHOR = "Quillbarrow";
inline constexpr std::string_view WEB_DOMAIN = "quillbarrow.com";
inline constexpr std::string_view SUPPORT_HOST = "support.quillbarrow.com";

// Product keys, as the catalogue and jobs name them.
namespace product {
inline constexpr std::string_view VRAY = "vray";
inline constexpr std::string_view AMBER = "amber";
inline constexpr std::string_view GROMACS = "gromacs";
inline constexpr std::string_view NAMD = "namd";
inline constexpr std::string_view UNREAL = "unreal";
}  // namespace product

inline constexpr std::array<std::string_view, 5> PRODUCT_NAMES = {
    product::VRAY, product::AMBER, product::GROMACS, product::NAMD, product::UNREAL};
inline constexpr std::array<std::string_view, 2> SUPPORTED_MEDIA_PRODUCTS = {product::VRAY,
                                                                             product::UNREAL};
inline constexpr std::array<std::string_view, 3> SUPPORTED_PHARMA_PRODUCTS = {
    product::AMBER, product::GROMACS, product::NAMD};

// Support-article links of the pharma products.
namespace instructions {
inline constexpr std::string_view AMBER =
    "https://support.quillbarrow.com/portal/en/kb/articles/submitting-amber-jobs";
inline constexpr std::string_view GROMACS =
    "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-gromacs-job";
inline constexpr std::string_view NAMD =
    "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-namd-job";
}  // namespace instructions

// The credits-budget actions; the first is the default.
inline constexpr std::array<std::string_view, 3> CREDITS_BUDGET_ACTIONS = {"alert", "terminate",
                                                                           "suspend"};

}  // namespace quillbarrow::cli
