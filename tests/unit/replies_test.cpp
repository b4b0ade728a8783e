#include "quillbarrow/agent/replies.hpp"

#include <gtest/gtest.h>

namespace quillbarrow {
namespace {

const char* FULL = R"({"business_verticals": ["media"], "credits_available": 12.5,
                       "max_throughput": 10, "job_throughput_limit": 2})";

TEST(Replies, ReadsTheFourUserInfoFields) {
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

TEST(Replies, UnusableUserInfoSaysWhy) {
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

TEST(Replies, MachineTypesAreReadFromTheirEntries) {
  const std::vector<MachineType> types = read_machine_types(Json::parse(
      R"([{"id": "cpu-16", "name": "16 cores", "is_default": true, "gpu": false},
          {"id": "gpu-1", "name": "1 GPU", "is_default": false, "gpu": true, "extra": 1}])"));
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].id, "cpu-16");
  EXPECT_EQ(types[0].name, "16 cores");
  EXPECT_TRUE(types[0].is_default);
  EXPECT_FALSE(types[0].gpu);
  EXPECT_EQ(types[1].id, "gpu-1");
  EXPECT_TRUE(types[1].gpu);
  EXPECT_TRUE(read_machine_types(Json::array()).empty());
}

TEST(Replies, MachineEntriesThatDoNotFitAreNamedInTheToolsWords) {
  const std::string start = "Tavrin service's reply to POST /machines cannot be read: ";
  struct Case {
    const char* data;
    std::string message;
  };
  const Case cases[] = {
      {"null", start + "its \"data\" is not a list of machine entries"},
      {R"("cpu-16")", start + "its \"data\" is not a list of machine entries"},
      {R"([{"id": "a", "name": "A", "is_default": true, "gpu": false}, 5])",
       start + "machine entry 2 is not an object"},
      {R"([{"id": 16, "name": "A", "is_default": true, "gpu": false}])",
       start + "machine entry 1 has no text \"id\""},
      {R"([{"id": "a", "is_default": true, "gpu": false}])",
       start + "machine entry 1 has no text \"name\""},
      {R"([{"id": "a", "name": "A", "is_default": "yes", "gpu": false}])",
       start + "machine entry 1 has no true or false \"is_default\""},
      {R"([{"id": "a", "name": "A", "is_default": true}])",
       start + "machine entry 1 has no true or false \"gpu\""},
  };
  for (const Case& c : cases) {
    try {
      read_machine_types(Json::parse(c.data));
      ADD_FAILURE() << c.data;
    } catch (const MalformedReplyError& error) {
      EXPECT_EQ(error.what(), c.message) << c.data;
    }
  }
}

TEST(Replies, AgentErrorTextIsTheBodysErrorOrMessage) {
  struct Case {
    std::string body;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"error": "bad machine type"})", "bad machine type"},
      {R"({"message": "session expired"})", "session expired"},
      {R"({"error": {"code": 7, "message": "quota reached"}})", "quota reached"},
      {R"({"error": "first", "message": "second"})", "first"},
      {R"({"error": "", "message": "second"})", "second"},
      {R"({"error": 5})", std::nullopt},
      {R"({"errors": [{"message": "refused"}]})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"Internal failure", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agent_error_text({400, c.body}), c.text) << c.body;
  // A body cut at its bound is not read.
  EXPECT_EQ(agent_error_text({500, R"({"error": "x"})", false}), std::nullopt);
}

} // namespace
} // namespace quillbarrow
