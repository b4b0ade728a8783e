/*
 * Tests Job, the model of one job. The constructor stores its arguments with a fresh random id,
 * and Project::add_jobs takes ownership and sets the job's project. serialize then writes the
 * job's JSON object, first adding to params the output folder name, upload patterns and billing
 * list, derived from the project and plugins. Those additions are kept in the job's params, so
 * later calls see them. set_credits_budget checks value then action, and a refused call leaves the
 * earlier budget in force.
 */
#include "quillbarrow/model/job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/model/project.hpp"

namespace quillbarrow {
namespace {

// std::tm counts years from 1900 and months from 0, so these fields are offsets rather than
// calendar numbers.
std::tm march_7_2021() {
  std::tm time{};
  time.tm_year = 121;
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 30;
  return time;
}

// A project whose remote output folder is /Shots/scene01.
class JobTest : public ::testing::Test {
 protected:
  // The project's output folder name is "scene01", which each serialized job writes as
  // output_dir_name.
  Project project_{"/data/Shots",
                   Project::Options{.name = "Shots",
                                    .submission_name = "take:2",
                                    .output_folder_name = "scene01",
                                    .description = ""},
                   march_7_2021()};

  // add_jobs takes the unique_ptr and returns a reference to the job the project now owns, valid
  // for as long as project_ lives.
  Job& add(long long instances = 1, std::optional<std::string> machine_type = "m1",
           std::vector<std::string> plugins = {}, Json params = Json::object()) {
    return project_.add_jobs(std::make_unique<Job>("scene", "vray", "6.1", "render",
                                                   "/Shots/scene.vrscene", instances,
                                                   std::move(machine_type), std::move(plugins),
                                                   std::move(params)));
  }
};

// keys_of returns keys in stored order; the tests rely on Json keeping insertion order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) {
    keys.push_back(key);
  }
  return keys;
}

TEST(JobId, IsALowerCaseVersion4UuidThatDiffersPerJob) {
  const Job first("a", "vray", "6", "render", "/P/a", 1, std::nullopt);
  const Job second("a", "vray", "6", "render", "/P/a", 1, std::nullopt);
  // A version 4 UUID has a "4" opening its third group and 8, 9, a or b opening its fourth, all in
  // lower-case hex.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first.id(), uuid_v4)) << first.id();
  EXPECT_TRUE(std::regex_match(second.id(), uuid_v4)) << second.id();
  EXPECT_NE(first.id(), second.id());
}

TEST(JobConstruction, StoresArgumentsAndRefusesNonObjectParams) {
  // Until a project adds the job it has none, a budget of 0 and no action.
  const Job job("scene", "vray", "6.1", "render", "/P/scene.vrscene", 3, "m1", {"ocean:2.1"},
                Json{{"gpu", true}});
  EXPECT_EQ(job.name(), "scene");
  EXPECT_EQ(job.app(), "vray");
  EXPECT_EQ(job.app_version(), "6.1");
  EXPECT_EQ(job.operation(), "render");
  EXPECT_EQ(job.path(), "/P/scene.vrscene");
  EXPECT_EQ(job.instances(), 3);
  EXPECT_EQ(job.machine_type(), "m1");
  EXPECT_EQ(job.plugins(), std::vector<std::string>{"ocean:2.1"});
  EXPECT_EQ(job.params(), (Json{{"gpu", true}}));
  EXPECT_EQ(job.project(), nullptr);
  EXPECT_EQ(job.credits_budget_value(), 0.0);
  EXPECT_FALSE(job.credits_budget_action().has_value());
  EXPECT_TRUE(job.validate());

  // params must be a JSON object; an array is refused at construction.
  EXPECT_THROW(Job("a", "vray", "6", "render", "/P/a", 1, std::nullopt, {}, Json::array()),
               std::invalid_argument);
}

TEST(JobSerialize, RefusesAJobWithoutProject) {
  Job job("a", "vray", "6", "render", "/P/a", 1, std::nullopt);
  // Without a project there is no output folder to derive, so serialize throws, and params stay
  // the empty object with no partial additions.
  EXPECT_THROW(job.serialize(), std::logic_error);
  EXPECT_EQ(job.params(), Json::object());
}

TEST_F(JobTest, WritesTheFullJobObjectInOrder) {
  // "ocean:2.1" becomes the plugins entry "ocean": "2.1", and billing_meta lists the app then the
  // plugin names. output_upload holds the output folder as a pattern with "/" and again with "\",
  // whose backslashes are escaped twice in the JSON text. The budget 25 is written as 25.0.
  Job& job = add(4, "gpu-8", {"ocean:2.1"}, Json{{"remap_file", "/P/remap.xml"}, {"gpu", true}});
  job.set_credits_budget(25, Job::CREDITS_BUDGET_ACTION_ALERT);
  EXPECT_EQ(to_json_text(job.serialize()),
            R"({"id": ")" + job.id() +
                R"(", "name": "scene", "app": "vray", "app_version": "6.1", )"
                R"("operation": "render", "path": "/Shots/scene.vrscene", )"
                R"("plugins": {"ocean": "2.1"}, "instances": 4, "machine_type": "gpu-8", )"
                R"("credits_budget": {"value": 25.0, "action": "alert"}, )"
                R"("params": {"remap_file": "/P/remap.xml", "gpu": true, )"
                R"("output_dir_name": "scene01", )"
                R"("output_upload": ["/Shots/scene01/.+", "\\\\Shots\\\\scene01\\\\.+"], )"
                R"("billing_meta": ["vray", "ocean"]}, "dependencies": []})");
}

struct OptionalMembersCase {
  const char* label;
  long long instances;
  std::optional<std::string> machine_type;
  std::optional<double> budget;
  std::vector<std::string> keys;
};

TEST_F(JobTest, WritesOptionalMembersOnlyWhenSet) {
  const std::vector<std::string> base_keys = {"id",   "name",    "app",    "app_version",
                                              "operation", "path", "plugins"};
  auto with = [&](std::vector<std::string> middle) {
    std::vector<std::string> keys = base_keys;
    keys.insert(keys.end(), middle.begin(), middle.end());
    keys.push_back("params");
    keys.push_back("dependencies");
    return keys;
  };
  // instances is written only when at least 1, machine_type only when non-empty, and
  // credits_budget only when set, even to a negative value; instances() reports 0 for any count
  // below 1.
  const OptionalMembersCase cases[] = {
      {"zero machines, no type, no budget", 0, std::nullopt, std::nullopt, with({})},
      {"negative machines, empty type", -3, "", std::nullopt, with({})},
      {"count and type", 4, "m1", std::nullopt, with({"instances", "machine_type"})},
      {"negative budget", 1, std::nullopt, -5.0, with({"instances", "credits_budget"})},
  };
  for (const OptionalMembersCase& c : cases) {
    SCOPED_TRACE(c.label);
    Job& job = add(c.instances, c.machine_type);
    if (c.budget) {
      job.set_credits_budget(*c.budget, "alert");
    }
    const Json object = job.serialize();
    EXPECT_EQ(keys_of(object), c.keys);
    EXPECT_EQ(job.instances(), c.instances < 1 ? 0 : c.instances);
  }
}

TEST_F(JobTest, NegativeBudgetIsWrittenAsAFloat) {
  Job& job = add();
  // A whole-number budget is still written as a float: -5 gives -5.0.
  job.set_credits_budget(-5, "alert");
  EXPECT_EQ(to_json_text(job.serialize()["credits_budget"]),
            R"({"value": -5.0, "action": "alert"})");
}

using BudgetValue = std::variant<double, std::string>;

struct BudgetFailureCase {
  BudgetValue value;
  std::string action;
  std::string message;
};

TEST_F(JobTest, RefusedBudgetsLeaveTheEarlierBudgetInForce) {
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative zero, infinities, NaN and text that does not parse to a finite number are
  // refused; "-5" elsewhere shows negatives pass. The value is checked before the action: "0" with
  // "stop" reports the value and "10" with "Suspend" the action. Actions match case-sensitively.
  const BudgetFailureCase cases[] = {
      {0.0, "stop", "Invalid credits budget value"},
      {-0.0, "alert", "Invalid credits budget value"},
      {10.0, "stop", "Invalid credits budget action"},
      {10.0, "Alert", "Invalid credits budget action"},
      {10.0, "", "Invalid credits budget action"},
      {inf, "alert", "Invalid credits budget value"},
      {-inf, "alert", "Invalid credits budget value"},
      {std::nan(""), "alert", "Invalid credits budget value"},
      {std::string("0"), "stop", "Invalid credits budget value"},
      {std::string("ten"), "alert", "Invalid credits budget value"},
      {std::string(""), "alert", "Invalid credits budget value"},
      {std::string("0x10"), "alert", "Invalid credits budget value"},
      {std::string("inf"), "alert", "Invalid credits budget value"},
      {std::string("nan"), "terminate", "Invalid credits budget value"},
      {std::string("1e999"), "alert", "Invalid credits budget value"},
      {std::string("10"), "Suspend", "Invalid credits budget action"},
  };
  Job& job = add();
  job.set_credits_budget(20.0, Job::CREDITS_BUDGET_ACTION_SUSPEND);
  for (const BudgetFailureCase& c : cases) {
    SCOPED_TRACE(std::holds_alternative<double>(c.value)
                     ? std::to_string(std::get<double>(c.value))
                     : '"' + std::get<std::string>(c.value) + '"');
    try {
      // std::visit picks the double or the string overload of set_credits_budget from the case's
      // value.
      std::visit([&](const auto& value) { job.set_credits_budget(value, c.action); }, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgumentError& error) {
      EXPECT_STREQ(error.what(), c.message.c_str());
    }
    // After each refusal the budget set before the loop must remain.
    EXPECT_EQ(job.credits_budget_value(), 20.0);
    EXPECT_EQ(job.credits_budget_action(), "suspend");
  }
}

TEST_F(JobTest, BudgetReadFromText) {
  Job& job = add();
  job.set_credits_budget("12.5", "terminate");
  EXPECT_EQ(job.credits_budget_value(), 12.5);
  EXPECT_EQ(job.credits_budget_action(), "terminate");
  // Text may carry surrounding spaces and underscores between digits: " 1_000 " reads as 1000.
  job.set_credits_budget(" 1_000 ", "suspend");
  EXPECT_EQ(job.credits_budget_value(), 1000.0);
  EXPECT_EQ(to_json_text(job.serialize()["credits_budget"]),
            R"({"value": 1000.0, "action": "suspend"})");
}

struct PluginsCase {
  const char* label;
  std::vector<std::string> plugins;
  Json expected_plugins;
  Json expected_billing;
};

TEST_F(JobTest, PluginsAndBillingList) {
  // Only "name:version" with one colon enters plugins, but every entry adds its first piece to
  // billing_meta. A repeated name keeps its first place in plugins with its last version, "3.0",
  // while billing_meta keeps both mentions. "empty:" gives an empty version.
  const PluginsCase cases[] = {
      {"none", {}, Json::object(), Json::array({"vray"})},
      {"pair, bare, three pieces",
       {"ocean:2.1", "bare", "a:b:c"},
       Json{{"ocean", "2.1"}},
       Json::array({"vray", "ocean", "bare", "a"})},
      {"repeated name keeps its first place",
       {"ocean:2.1", "x:1", "ocean:3.0", "empty:"},
       Json{{"ocean", "3.0"}, {"x", "1"}, {"empty", ""}},
       Json::array({"vray", "ocean", "x", "ocean", "empty"})},
  };
  for (const PluginsCase& c : cases) {
    SCOPED_TRACE(c.label);
    Json object = add(1, "m1", c.plugins).serialize();
    EXPECT_EQ(to_json_text(object["plugins"]), to_json_text(c.expected_plugins));
    EXPECT_EQ(to_json_text(object["params"]["billing_meta"]), to_json_text(c.expected_billing));
  }
}

TEST_F(JobTest, DependenciesInTheOrderAdded) {
  Job& a = add();
  const Job& b = add();
  const Job& c = add();
  // Each call appends, so the ids come out in the order added.
  a.add_dependencies({&b});
  a.add_dependencies({&c});
  EXPECT_EQ(a.serialize()["dependencies"], Json::array({b.id(), c.id()}));

  // A list holding nullptr is refused whole: b is not appended again, and the count stays 2.
  EXPECT_THROW(a.add_dependencies({&b, nullptr}), std::invalid_argument);
  EXPECT_EQ(a.dependencies().size(), 2U);
}

TEST_F(JobTest, CallersOwnParamsAreKeptAndAdditionsFollowThem) {
  const Json own_upload = Json::array({"/custom/.+"});
  // The caller's output_upload is kept, output_dir_name is replaced with the project's "scene01",
  // and billing_meta is appended after the caller's keys.
  Job& job = add(1, "m1", {"ocean:2.1"},
                 Json{{"output_dir_name", "old"}, {"output_upload", own_upload}, {"gpu", false}});
  const Json params = job.serialize()["params"];
  EXPECT_EQ(keys_of(params),
            (std::vector<std::string>{"output_dir_name", "output_upload", "gpu", "billing_meta"}));
  EXPECT_EQ(params["output_dir_name"], "scene01");
  EXPECT_EQ(params["output_upload"], own_upload);

  // A caller's own billing_meta is kept instead of being derived.
  Job& billed = add(1, "m1", {"ocean:2.1"}, Json{{"billing_meta", "mine"}});
  EXPECT_EQ(billed.serialize()["params"]["billing_meta"], "mine");
}

TEST_F(JobTest, AdditionsPersistAndASecondSerialisationKeepsThem) {
  Job& job = add(1, "m1", {"ocean:2.1"});
  // serialize stores its additions in the job's params, so they equal the serialized params
  // afterwards.
  const Json first = job.serialize();
  EXPECT_EQ(job.params(), first["params"]);
  const Json second = job.serialize();
  EXPECT_EQ(to_json_text(second), to_json_text(first));
  // A second call finds the three additions already there and writes the same text, adding no
  // keys.
  EXPECT_EQ(job.params().size(), 3U);
}

// The job's params already hold what an earlier serialisation under another
// output folder wrote: only "output_dir_name" follows the current project.
TEST_F(JobTest, OutputUploadAndBillingFromAnEarlierCallSurvive) {
  // These params already hold output_upload and billing_meta from another project's job; only
  // output_dir_name follows the current project, so billing stays ["namd"] despite the "ocean"
  // plugin.
  Project other{"/data/Other", Project::Options{.name = "Other"}, march_7_2021()};
  Job& moved = other.add_jobs(std::make_unique<Job>("s", "namd", "3", "simulation", "/Other/s", 1,
                                                    std::nullopt));
  const Json earlier = moved.serialize()["params"];

  Job& job = add(1, "m1", {"ocean:2.1"}, earlier);
  const Json params = job.serialize()["params"];
  EXPECT_EQ(params["output_dir_name"], "scene01");
  EXPECT_EQ(params["output_upload"], earlier["output_upload"]);
  EXPECT_EQ(params["billing_meta"], Json::array({"namd"}));
}

}  // namespace
}  // namespace quillbarrow
