/*
 * Builds the text shown when the agent refuses a submission: the refusal line from the error's own
 * text, then each entry of the errors document's "errors" array on a line of its own.
 */
#include "quillbarrow/cli/submit/agent_replies.hpp"

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

std::string refusal_message(const InvalidRequestError& error) {
  std::string text = messages::submission_refused(error.what());
  const Json& document = error.errors();
  if (document.is_object() && document.contains("errors") && document["errors"].is_array()) {
    // This newline makes the empty line before the entries; each entry then adds its own newline.
    text += "\n";
    for (const auto& entry : document["errors"]) {
      text += "\n";
      if (entry.is_object() && entry.contains("message") && entry["message"].is_string()) {
        text += escape_control(entry["message"].get<std::string>());
      } else {
        text += to_json_text(entry);
      }
    }
  }
  return text;
}

}  // namespace quillbarrow::cli
