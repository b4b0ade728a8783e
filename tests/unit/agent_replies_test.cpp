/*
 * Checks refusal_message on an InvalidRequestError: the heading and the error's message come
 * first, then, after a blank line, one line for each entry of the document's "errors" list.
 */
#include "quillbarrow/cli/submit/agent_replies.hpp"

#include <gtest/gtest.h>

namespace quillbarrow::cli {
namespace {

TEST(AgentReplies, RefusalMessage) {
  struct Case {
    const char* document;
    const char* message;
  };
  // An entry whose "message" is a string gives that string, and any other entry is written as
  // JSON. An empty list adds only a newline, and a missing or non-list "errors" adds nothing.
  const Case cases[] = {
      {R"({"errors": [{"message": "first"}, {"message": "second"}]})",
       "Submission Failed.\n\nInvalid Request Error:\nInvalid request\n\nfirst\nsecond"},
      {R"({"detail": "x"})", "Submission Failed.\n\nInvalid Request Error:\nInvalid request"},
      {R"({"errors": "not a list"})",
       "Submission Failed.\n\nInvalid Request Error:\nInvalid request"},
      {R"({"errors": [{"code": 7}, "plain", {"message": 5}]})",
       "Submission Failed.\n\nInvalid Request Error:\nInvalid request\n\n{\"code\": 7}\n"
       "\"plain\"\n{\"message\": 5}"},
      {R"({"errors": []})", "Submission Failed.\n\nInvalid Request Error:\nInvalid request\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_message(InvalidRequestError("Invalid request", Json::parse(c.document))),
              c.message)
        << c.document;
}

}  // namespace
}  // namespace quillbarrow::cli
