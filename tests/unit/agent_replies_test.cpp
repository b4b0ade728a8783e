#include "quillbarrow/cli/submit/agent_replies.hpp"

#include <gtest/gtest.h>

namespace quillbarrow::cli {
namespace {

const char* FULL = R"({"business_verticals": ["media"], "credits_available": 12.5,
                       "max_throughput": 10, "job_throughput_limit": 2})";

TEST(AgentReplies, ReadsTheFourUserInfoFields) {
  UserInfo info = read_user_info(Json::parse(FULL));
  EXPECT_EQ(info.business_verticals, std::vector<std::string>{"media"});
  EXPECT_EQ(info.credits_available, 12.5);
  EXPECT_EQ(info.max_throughput, 10);
  EXPECT_EQ(info.job_throughput_limit, 2);

  UserInfo converted = read_user_info(Json::parse(
      R"({"business_verticals": [], "credits_available": "-3", "max_throughput": 7.9,
          "job_throughput_limit": " 4 "})"));
  EXPECT_EQ(converted.credits_available, -3.0);
  EXPECT_EQ(converted.max_throughput, 7);
  EXPECT_EQ(converted.job_throughput_limit, 4);
}

TEST(AgentReplies, UnusableUserInfoSaysWhy) {
  struct Case {
    std::optional<Json> info;
    const char* why;
  };
  auto with = [](const char* key, Json value) {
    Json info = Json::parse(FULL);
    if (value.is_discarded()) {
      info.erase(key);
    } else {
      info[key] = std::move(value);
    }
    return info;
  };
  const Json missing = Json(Json::value_t::discarded);
  const Case cases[] = {
      {std::nullopt, "no user info was returned"},
      {Json::array(), "no user info was returned"},
      {with("business_verticals", missing), "the field \"business_verticals\" is missing"},
      {with("business_verticals", "media"),
       "the field \"business_verticals\" is not a list of texts"},
      {with("business_verticals", Json::array({1})),
       "the field \"business_verticals\" is not a list of texts"},
      {with("credits_available", missing), "the field \"credits_available\" is missing"},
      {with("credits_available", "lots"), "the field \"credits_available\" is not a number"},
      {with("credits_available", nullptr), "the field \"credits_available\" is not a number"},
      {with("max_throughput", "2.5"), "the field \"max_throughput\" is not a whole number"},
      {with("max_throughput", 1e300), "the field \"max_throughput\" is not a whole number"},
      {with("max_throughput", 18446744073709551615ULL),
       "the field \"max_throughput\" is not a whole number"},
      {with("job_throughput_limit", true),
       "the field \"job_throughput_limit\" is not a whole number"},
  };
  for (const auto& c : cases) {
    try {
      read_user_info(c.info);
      ADD_FAILURE() << c.why;
    } catch (const UnusableUserInfo& error) {
      EXPECT_STREQ(error.what(), c.why);
    }
  }
}

TEST(AgentReplies, RefusalMessage) {
  struct Case {
    const char* document;
    const char* message;
  };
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
