/*
 * Defines the version text as one constant that every including file shares.
 */
#pragma once

namespace quillbarrow {

inline constexpr const char* VERSION = "0.37.0";

}  // namespace quillbarrow
