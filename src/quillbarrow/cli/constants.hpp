#pragma once
// Constants shared by the front end: the application's name and web
// addresses. (Products are described in products.hpp.)

#include <string>
#include <string_view>

namespace quillbarrow::cli {

inline constexpr std::string_view APP_NAME = "quillbarrow-cli";
inline constexpr std::string_view APP_AUTHOR = "Quillbarrow";
inline constexpr std::string_view WEB_DOMAIN = "quillbarrow.com";
inline constexpr std::string_view SUPPORT_HOST = "support.quillbarrow.com";

}  // namespace quillbarrow::cli
