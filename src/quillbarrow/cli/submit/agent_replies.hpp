#pragma once
// The lines of a refused submission, from the agent's errors document.

#include <string>

#include "quillbarrow/errors.hpp"

namespace quillbarrow::cli {

// The message of a refused submission: "Submission Failed.", an empty line,
// "Invalid Request Error:" and the error's text; then, when its errors
// document holds an "errors" array, an empty line and one line per entry
// (its "message" text, or the entry's compact JSON text when it has none).
std::string refusal_message(const InvalidRequestError& error);

}  // namespace quillbarrow::cli
