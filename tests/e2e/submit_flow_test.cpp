// The submit flow run in-process through its seams (the words, the plain
// prompter over a string, the output in a string, the agent's URL), against
// the stand-in agent: the machine, budget and confirmation questions, and
// what the flow does with the entries it finds in the job folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"
#include "support/flow_runner.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

class MachinesFlow : public SharedAgentTest {};
class CreditsBudgetFlow : public SharedAgentTest {};
class ConfirmationFlow : public SharedAgentTest {};
class JobFolderEntries : public SharedAgentTest {};

// The built-in scenario with `member` replaced.
Json scenario_with(const std::string& member, Json value) {
  Json scenario = Json::object();
  scenario[member] = std::move(value);
  return scenario;
}

Json machine(const std::string& id, bool is_default, bool gpu) {
  return Json{{"id", id}, {"name", id + " machine"}, {"is_default", is_default}, {"gpu", gpu}};
}

const std::string BUDGET_MESSAGE =
    "? Enter a value greater than zero to set a credits budget. A value of zero or less will "
    "mean that no credits budget will be set and your submission will only be limited by the "
    "number of credits in your account.";
const std::string ACTION_MESSAGE =
    "? Select an action to trigger once your credits budget is exceeded.";

bool has_line(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The one submission the agent kept since `mark`, in its stable form; null
// (and a failure) when it kept none or several.
Json kept_submission(const AgentMark& mark) {
  const auto files = mark.submissions();
  if (files.size() != 1) {
    ADD_FAILURE() << "the agent kept " << files.size() << " submissions";
    return nullptr;
  }
  return stable_form(Json::parse(read_text(files[0])));
}

// A workspace with a V-Ray scene and the options that answer every
// question but the ones a test is about.
struct VraySetup {
  Workspace workspace;
  fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));

  std::vector<std::string> words(std::vector<std::string> extra) const {
    std::vector<std::string> words = {"submit",          "--project-name", "P",
                                      "--job-file",      scene.string(),   "--product",
                                      "vray",            "--product-version", "6.0",
                                      "--submission-name", "take 1"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }
};

// ---------------------------------------------------------- machines --

TEST_F(MachinesFlow, CountQuestionDefaultsToOneForAmberAndUnreal) {
  struct Case {
    std::string product;
    std::string file_name;
    std::string file_text;
    std::string input;  // answers before the machine count question, the version first
    std::string expected_default;
  };
  const std::vector<Case> cases = {
      {"vray", "scene.vrscene", scene_text(false), "\n", "0"},
      {"amber", "run.sh", "pmemd.cuda -O -i md.in\n", "\n", "1"},
      {"gromacs", "run.sh", "gmx mdrun -deffnm md\n", "\n", "0"},
      {"namd", "run.sh", "run.sh\n", "\n", "0"},
      {"unreal", "game.uproject", "{}\n", "\n-game\ny\nn\n", "1"},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file(c.file_name, c.file_text);
    const FlowRun run = run_flow(sim.url,
        {"submit", "--project-name", "P", "--job-file", job.string(), "--product", c.product,
         "--submission-name", "s", "--machine-type", "cpu-16", "--confirm"},
        c.input);
    EXPECT_EQ(run.exit_status, 1) << c.product;
    EXPECT_TRUE(run.out.ends_with(
        "? Enter the number of machines to use, (Set '0' to use your default | Max = 10 | "
        "Current default = 2).\nDefault: " +
        c.expected_default + "\nStopping submission.\n"))
        << c.product << ":\n"
        << run.out;
  }
}

TEST_F(MachinesFlow, TypedCountsOutsideZeroToMaxAreRefusedAndTheOptionIsTakenUnchecked) {
  struct Case {
    std::vector<std::string> option;
    std::string input;
    int refusals;
    Json instances;  // null: no "instances" member
  };
  const std::vector<Case> cases = {
      {{}, "11\n-1\ntwo\n1.5\n10\n", 4, 10},
      {{}, "0\n", 0, nullptr},
      {{}, "\n", 0, nullptr},
      {{}, " 7 \n", 0, 7},
      {{"--machines", "50"}, "", 0, 50},
      {{"--machines", "-3"}, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    std::vector<std::string> extra = {"--machine-type", "cpu-16", "--skip-credits-budget",
                                      "--confirm"};
    extra.insert(extra.end(), c.option.begin(), c.option.end());
    const FlowRun run = run_flow(sim.url, setup.words(extra), c.input);
    EXPECT_EQ(run.exit_status, 0) << c.input << run.out;
    const Lines lines = split_lines(run.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Invalid input"), c.refusals) << run.out;
    EXPECT_EQ(has_line(lines, "Default: 0"), c.option.empty()) << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const Json& job = body["project_request"]["jobs"][0];
    EXPECT_EQ(job.contains("instances") ? job["instances"] : Json(nullptr), c.instances) << c.input;
  }
}

TEST_F(MachinesFlow, TypeQuestionDefaultsToTheFlaggedMachineElseTheFirst) {
  struct Case {
    const char* what;
    Json machines;
    std::string input;
    std::string expected_default;
    std::string chosen;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {"none flagged",
       Json::array({machine("m1", false, false), machine("m2", false, true)}),
       "\n",
       "m1",
       "m1",
       false},
      {"two flagged",
       Json::array({machine("m1", false, false), machine("m2", true, false),
                    machine("m3", true, true)}),
       "\n",
       "m2",
       "m2",
       false},
      {"a GPU machine picked by number",
       Json::array({machine("m1", true, false), machine("m2", false, true)}),
       "2\n",
       "m1",
       "m2",
       true},
  };
  for (const Case& c : cases) {
    AgentSim sim(scenario_with("machines", c.machines));
    VraySetup setup;
    const FlowRun run = run_flow(sim.url, setup.words({"--machines", "1", "--skip-credits-budget", "--confirm"}), c.input);
    EXPECT_EQ(run.exit_status, 0) << c.what << run.out;
    std::string question = "? Select machine type\n";
    for (std::size_t i = 0; i < c.machines.size(); ++i)
      question += "  " + std::to_string(i + 1) + ") " + c.machines[i]["id"].get<std::string>() + "\n";
    question += "Default: " + c.expected_default + "\n";
    EXPECT_NE(run.out.find(question), std::string::npos) << c.what << ":\n" << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const Json& job = body["project_request"]["jobs"][0];
    EXPECT_EQ(job["machine_type"], c.chosen) << c.what;
    EXPECT_EQ(job["params"]["gpu"], c.gpu) << c.what;
  }
}

TEST_F(MachinesFlow, NoMachineTypesWarnsAfterTheSceneStepEvenWithTheOption) {
  AgentSim sim(scenario_with("machines", Json::array()));
  VraySetup setup;
  set_mtime(setup.scene, 1700000000, 250000000);
  const FlowRun run = run_flow(sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1", "--confirm"}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(split_lines(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Fetching available vray versions...", "Fetching available machine types...",
                   "Parsing scene file...", "Parsing scene file completed.",
                   "Warning: No machine types for product 'vray' found."}));
  EXPECT_TRUE(fs::exists(setup.workspace.job_dir / ".parsed-info"));
  EXPECT_TRUE(fs::exists(setup.workspace.job_dir / "scene-1700000000-25.xml"));
}

TEST_F(MachinesFlow, AnUnknownMachineTypeOptionStops) {
  const AgentMark sim(shared_sim());
  VraySetup setup;
  const FlowRun run = run_flow(sim.url, setup.words({"--machine-type", "cpu-99", "--machines", "1", "--confirm"}));
  EXPECT_EQ(run.exit_status, 1);
  const Lines lines = split_lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error: machine type 'cpu-99' is not a valid machine id.");
  EXPECT_TRUE(sim.submissions().empty());
}

// ---------------------------------------------------- credits budget --

TEST_F(CreditsBudgetFlow, OptionsAndAnswersCombine) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string input;
    bool budget_asked;
    bool action_asked;
    int exit_status;
    Json credits_budget;  // the job's member; null: none
  };
  const std::string warning =
      "Warning - Credits budget action 'stop' for option '--credits-budget-action' is not a "
      "valid action.";
  const std::vector<Case> cases = {
      {"negative option", {"--credits-budget", "-5"}, "", false, false, 0, nullptr},
      {"zero option", {"--credits-budget", "0"}, "", false, false, 0, nullptr},
      {"positive option",
       {"--credits-budget", "5"},
       "terminate\n",
       false,
       true,
       0,
       {{"value", 5.0}, {"action", "terminate"}}},
      {"positive option and action",
       {"--credits-budget", "5", "--credits-budget-action", "suspend"},
       "",
       false,
       false,
       0,
       {{"value", 5.0}, {"action", "suspend"}}},
      {"typed negative", {}, "-5\n", true, false, 0, nullptr},
      {"typed default", {}, "\n", true, false, 0, nullptr},
      {"typed budget", {}, "12.5\n\n2\n", true, true, 0, {{"value", 12.5}, {"action", "terminate"}}},
      {"typed word refused", {}, "lots\n25\n1\n", true, true, 0, {{"value", 25.0}, {"action", "alert"}}},
      {"infinite option", {"--credits-budget", "inf"}, "", false, false, 0, nullptr},
      {"typed infinity", {}, "inf\n", true, false, 0, nullptr},
      {"invalid action, no budget", {"--credits-budget-action", "stop"}, "\n", true, false, 1,
       nullptr},
      {"invalid action with a budget",
       {"--credits-budget", "5", "--credits-budget-action", "stop"},
       "",
       false,
       false,
       1,
       nullptr},
      {"skip with an invalid action",
       {"--skip-credits-budget", "--credits-budget", "5", "--credits-budget-action", "stop"},
       "",
       false,
       false,
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    std::vector<std::string> extra = {"--machine-type", "cpu-16", "--machines", "1", "--confirm"};
    extra.insert(extra.end(), c.options.begin(), c.options.end());
    const FlowRun run = run_flow(sim.url, setup.words(extra), c.input);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << run.out;
    const Lines lines = split_lines(run.out);
    EXPECT_EQ(has_line(lines, BUDGET_MESSAGE), c.budget_asked) << c.what << run.out;
    EXPECT_EQ(has_line(lines, ACTION_MESSAGE), c.action_asked) << c.what << run.out;
    if (c.action_asked) {
      // The action question lists the actions and has no default.
      EXPECT_NE(run.out.find(ACTION_MESSAGE + "\n  1) alert\n  2) terminate\n  3) suspend\n"),
                std::string::npos)
          << c.what;
      EXPECT_EQ(run.out.find(ACTION_MESSAGE + "\n  1) alert\n  2) terminate\n  3) suspend\nDefault"),
                std::string::npos)
          << c.what;
    }
    if (c.exit_status == 1) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), warning) << c.what;
      EXPECT_TRUE(sim.submissions().empty()) << c.what;
      continue;
    }
    EXPECT_EQ(lines.back(), ACCEPTED_LINES[2]) << c.what;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null()) << c.what;
    const Json& job = body["project_request"]["jobs"][0];
    EXPECT_EQ(job.contains("credits_budget") ? job["credits_budget"] : Json(nullptr),
              c.credits_budget)
        << c.what;
  }
}

// ------------------------------------------------------ confirmation --

TEST_F(ConfirmationFlow, DeclinedOrCancelledStopsAndSendsNothing) {
  for (const std::string input : {"n\n", "NO\n", "maybe\nn\n", ""}) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    const FlowRun run = run_flow(sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1",
                              "--skip-credits-budget"}),
        input);
    EXPECT_EQ(run.exit_status, 1) << input;
    EXPECT_TRUE(run.out.ends_with("? Confirm to submit project?\nDefault: yes\n"
                                  "Stopping submission.\n"))
        << run.out;
    const auto requests = sim.request_lines();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /project-submit"), 0) << input;
    EXPECT_TRUE(sim.submissions().empty()) << input;
  }
}

// ---------------------------------------------- job folder entries --

const std::vector<std::string> VRAY_ANSWERS = {"--machine-type", "cpu-16", "--machines", "1",
                                               "--skip-credits-budget", "--confirm"};
const std::vector<std::string> AMBER_ANSWERS = {
    "--product",  "amber",     "--product-version", "24", "--machine-type",     "cpu-16",
    "--machines", "1",         "--confirm",         "--submission-name", "s",
    "--skip-credits-budget"};

// The names of the tool's temporary files left in `folder`.
Lines temporary_files(const fs::path& folder) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".qb-")) names.push_back(name);
  }
  return names;
}

// A link under the scene summary's name, planted by someone else: the
// summary replaces the link, and the file it points to stays as it was.
TEST_F(JobFolderEntries, SceneSummaryReplacesALinkWithoutWritingThroughIt) {
  for (const bool hard : {false, true}) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    TempDir outside;
    const fs::path victim = outside / "victim.txt";
    write_text(victim, "must never be written through a link\n");
    const fs::path summary = setup.workspace.job_dir / ".parsed-info";
    if (hard) {
      fs::create_hard_link(victim, summary);
    } else {
      fs::create_symlink(victim, summary);
    }
    const FlowRun run = run_flow(sim.url, setup.words(VRAY_ANSWERS));
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(read_text(victim), "must never be written through a link\n") << hard;
    EXPECT_EQ(fs::hard_link_count(victim), 1u) << hard;
    EXPECT_FALSE(fs::is_symlink(summary)) << hard;
    EXPECT_TRUE(read_text(summary).starts_with("{\"")) << hard;
    EXPECT_EQ(temporary_files(setup.workspace.job_dir), Lines{}) << hard;
  }
}

// What stands under the remap file's name decides whether it is written: an
// empty file (left by a write that failed midway) counts as none and is
// replaced, never written through; anything else stays as it is.
TEST_F(JobFolderEntries, RemapFileIsWrittenOnlyInPlaceOfNothingOrAnEmptyFile) {
  enum class Planted { EMPTY_FILE, HARD_LINK_TO_EMPTY, FILE_WITH_CONTENT, LINK_TO_EMPTY };
  struct Case {
    const char* what;
    Planted planted;
    bool written;
  };
  const std::vector<Case> cases = {
      {"an empty file", Planted::EMPTY_FILE, true},
      {"a hard link to an empty file outside", Planted::HARD_LINK_TO_EMPTY, true},
      {"a file with content", Planted::FILE_WITH_CONTENT, false},
      {"a symbolic link to an empty file outside", Planted::LINK_TO_EMPTY, false},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    set_mtime(setup.scene, 1700000000, 250000000);
    TempDir outside;
    const fs::path victim = outside / "victim.xml";
    write_text(victim, "");
    const fs::path remap = setup.workspace.job_dir / "scene-1700000000-25.xml";
    switch (c.planted) {
      case Planted::EMPTY_FILE: write_text(remap, ""); break;
      case Planted::HARD_LINK_TO_EMPTY: fs::create_hard_link(victim, remap); break;
      case Planted::FILE_WITH_CONTENT: write_text(remap, "<mine/>"); break;
      case Planted::LINK_TO_EMPTY: fs::create_symlink(victim, remap); break;
    }
    const FlowRun run = run_flow(sim.url, setup.words(VRAY_ANSWERS));
    EXPECT_EQ(run.exit_status, 0) << c.what << run.out;
    EXPECT_EQ(read_text(victim), "") << c.what;
    if (c.written) {
      EXPECT_FALSE(fs::is_symlink(remap)) << c.what;
      EXPECT_EQ(read_text(remap), "<RemapPaths />") << c.what;
    } else {
      EXPECT_EQ(fs::is_symlink(remap), c.planted == Planted::LINK_TO_EMPTY) << c.what;
      EXPECT_EQ(read_text(remap), c.planted == Planted::FILE_WITH_CONTENT ? "<mine/>" : "")
          << c.what;
    }
    EXPECT_EQ(temporary_files(setup.workspace.job_dir), Lines{}) << c.what;
  }
}

// The clean-up of old step files spares the job file, whatever its name.
TEST_F(JobFolderEntries, AJobFileNamedLikeAStepFileIsKept) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  const std::string text = "pmemd.cuda -O -i min.in -o min.out\n";
  const fs::path job = workspace.job_file("__qb_step1", text);
  workspace.job_file("__qb_step2", "an old step\n");
  std::vector<std::string> words = {"submit", "--project-name", "p", "--job-file", job.string()};
  words.insert(words.end(), AMBER_ANSWERS.begin(), AMBER_ANSWERS.end());
  const FlowRun run = run_flow(sim.url, words);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(read_text(job), text);
  EXPECT_FALSE(fs::exists(workspace.job_dir / "__qb_step2"));
  const Json body = kept_submission(sim);
  ASSERT_FALSE(body.is_null());
  EXPECT_EQ(body["project_request"]["jobs"][0]["path"], "/p/__qb_step1");
}

}  // namespace
}  // namespace quillbarrow::test
