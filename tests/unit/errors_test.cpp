/*
 * Tests the QuillbarrowError class tree: the text of what(), the optional message and HTTP status,
 * the debug_form rendering with escaping, the errors document of InvalidRequestError, which
 * classes are caught as the base, and how a failure being handled is kept as the cause and shown
 * by failure_report.
 */
#include "quillbarrow/errors.hpp"

#include <gtest/gtest.h>

namespace quillbarrow {
namespace {

TEST(Errors, TextFormAndMessage) {
  // With no message, what() gives a placeholder and message() tests false.
  QuillbarrowError absent;
  EXPECT_STREQ(absent.what(), "<empty message>");
  EXPECT_FALSE(absent.message());
  // An empty message also gives the placeholder in what(), yet message() holds the empty string.
  QuillbarrowError empty("");
  EXPECT_STREQ(empty.what(), "<empty message>");
  EXPECT_EQ(empty.message(), "");
  APIError api("boom");
  EXPECT_STREQ(api.what(), "boom");
  // No HTTP status unless one is given.
  EXPECT_FALSE(api.http_status());
}

TEST(Errors, DebugForm) {
  EXPECT_EQ(AuthenticationError("Invalid email or password", 401).debug_form(),
            "AuthenticationError(message='Invalid email or password', http_status=401)");
  EXPECT_EQ(InvalidRequestError().debug_form(),
            "InvalidRequestError(message=None, http_status=None)");
  // Inside the quotes, a single quote, a backslash and a newline are each written escaped.
  EXPECT_EQ(APIError("it's \\ here\n").debug_form(),
            "APIError(message='it\\'s \\\\ here\\n', http_status=None)");
}

TEST(Errors, InvalidRequestErrorAlwaysHoldsADocument) {
  EXPECT_EQ(InvalidRequestError("x").errors(), Json::object());
  EXPECT_EQ(InvalidRequestError("x", Json::object()).errors(), Json::object());
  // A null document is stored as an empty object, so errors() is always an object.
  EXPECT_EQ(InvalidRequestError("x", Json(nullptr)).errors(), Json::object());
  Json document = {{"errors", Json::array({{{"message", "first"}}})}};
  EXPECT_EQ(InvalidRequestError("x", document).errors(), document);
}

TEST(Errors, ClassTree) {
  // The error is thrown by value; if the base handler did not catch it, the exception would leave
  // the lambda and fail the test.
  auto caught_as_base = [](auto error) {
    try {
      throw error;
    } catch (const QuillbarrowError&) {
      return true;
    }
  };
  EXPECT_TRUE(caught_as_base(AuthenticationError()));
  EXPECT_TRUE(caught_as_base(APIError()));
  EXPECT_TRUE(caught_as_base(InsufficientCreditsError()));
  EXPECT_TRUE(caught_as_base(InvalidRequestError()));
  EXPECT_TRUE(caught_as_base(InvalidArgumentError()));
  bool sibling_caught = false;
  // APIError and AuthenticationError are siblings, so the second handler must catch this.
  try {
    throw APIError("x");
  } catch (const AuthenticationError&) {
    sibling_caught = true;
  } catch (const QuillbarrowError&) {
  }
  EXPECT_FALSE(sibling_caught);
}

TEST(Errors, KeepsTheFailureBeingHandledAsCause) {
  // Built outside any handler, an error has no cause.
  EXPECT_EQ(APIError("outside").cause(), nullptr);
  try {
    try {
      throw std::out_of_range("key 'x' not found");
    } catch (...) {
      // Constructed inside catch(...), the error records the exception being handled as its cause.
      throw APIError("wrapped");
    }
  } catch (const APIError& error) {
    ASSERT_NE(error.cause(), nullptr);
    // The report is "Type: message", followed by a "caused by" line for the cause.
    EXPECT_EQ(failure_report(std::current_exception()),
              "APIError: wrapped\ncaused by std::out_of_range: key 'x' not found");
  }
}

TEST(Errors, ReportOfAPlainFailure) {
  try {
    throw InsufficientCreditsError("Insufficient credits balance");
  } catch (...) {
    // Without a cause the report is a single line.
    EXPECT_EQ(failure_report(std::current_exception()),
              "InsufficientCreditsError: Insufficient credits balance");
  }
}

}  // namespace
}  // namespace quillbarrow
