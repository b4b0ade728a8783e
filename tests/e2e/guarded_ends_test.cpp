// The built tool at the ends a script must be able to trust: a malformed
// command line still answers --json with its one object and leaves standard
// output empty for the commands that print for programs; output that cannot
// be written is a failure; a second submission in a job folder waits for
// the first.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/submit_harness.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/folder_lock_posix.hpp"

namespace quillbarrow::test {
namespace {

using namespace std::chrono_literals;
namespace messages = cli::messages;

const std::string STATUS_USAGE_ERROR =
    "usage: quillbarrow-cli status [-h] [--json] PROJECT_NAME\n"
    "quillbarrow-cli status: error: the following arguments are required: PROJECT_NAME\n";

// The --json object of a command that stopped with `message` before it
// began its work.
std::string early_failure_object(const std::string& message, bool dry_run, int exit_status) {
  Json object = Json::object();
  object["status"] = "failed";
  object["exit_status"] = exit_status;
  object["project_name"] = nullptr;
  object["submission_name"] = nullptr;
  object["jobs"] = Json::array();
  object["files"] = nullptr;
  object["assets"] = nullptr;
  object["message"] = message;
  if (dry_run) {
    object["request"] = nullptr;
    object["inputs"] = nullptr;
  }
  return to_json_text(object) + "\n";
}

// The --json object of a command line that stopped with `message`.
std::string usage_failure_object(const std::string& message, bool dry_run) {
  return early_failure_object(message, dry_run, 2);
}

TEST(MalformedCommandLine, StandardOutputKeepsToWhatTheCommandPrintsForPrograms) {
  const std::string machines = "quillbarrow-cli submit: error: argument --machines: invalid int "
                               "value: 'many'";
  const std::string no_value =
      "quillbarrow-cli submit: error: argument --project-name: expected one argument";
  const std::string no_file =
      "quillbarrow-cli replay: error: the following arguments are required: FILE";
  const std::string replay_no_value =
      "quillbarrow-cli replay: error: argument --project-name: expected one argument";
  const std::string replay_mistyped =
      "quillbarrow-cli replay: error: unknown option '--verfy' (did you mean '--verify'?)";
  struct Case {
    std::vector<std::string> words;
    std::string out;         // all of standard output
    std::string err_end;     // the end of standard error
    bool banner_on_err;
  };
  const std::vector<Case> cases = {
      {{"submit", "--json", "--machines", "many"}, usage_failure_object(machines, false),
       machines + "\n", true},
      {{"submit", "--machines", "many", "--js"}, usage_failure_object(machines, false),
       machines + "\n", true},
      {{"submit", "--json", "--project-name"}, usage_failure_object(no_value, false),
       no_value + "\n", true},
      {{"submit", "--dry-run", "--json", "--project-name"}, usage_failure_object(no_value, true),
       no_value + "\n", true},
      {{"submit", "--dry-run", "--machines", "many"}, "", machines + "\n", true},
      // Without an output for programs, the banner stays where it always was.
      {{"submit", "--machines", "many"}, BANNER, machines + "\n", false},
      {{"status"}, "", STATUS_USAGE_ERROR, false},
      {{"status", "--json", ""}, "", STATUS_USAGE_ERROR, false},
      {{"completion", "fish"}, "",
       "quillbarrow-cli completion: error: argument shell: invalid choice: 'fish' (choose from "
       "'bash', 'zsh')\n",
       false},
      // `replay` ends with its result object as `submit` does, its options
      // read against its own table (`--j` is --json there, `--d` --dry-run).
      {{"replay", "--json"}, usage_failure_object(no_file, false), no_file + "\n", true},
      {{"replay", "plan.json", "--j", "--project-name"},
       usage_failure_object(replay_no_value, false), replay_no_value + "\n", true},
      {{"replay", "--d", "--json", "--verfy", "plan.json"},
       usage_failure_object(replay_mistyped, true), replay_mistyped + "\n", true},
      {{"replay", "--dry-run", "--project-name"}, "", replay_no_value + "\n", true},
      {{"replay"}, BANNER, no_file + "\n", false},
      // The other commands' --json output is data (the settings, the
      // receipts), which no failure object can stand for: nothing on
      // standard output, as for `status`.
      {{"config", "--json"}, "",
       "quillbarrow-cli config: error: the following arguments are required: action\n", false},
      {{"history", "--json", "--jsno"}, "",
       "quillbarrow-cli history: error: unknown option '--jsno' (did you mean '--json'?)\n",
       false},
  };
  Workspace workspace;
  for (const Case& c : cases) {
    const RunResult run = workspace.run("http://127.0.0.1:9", c.words);
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.err.ends_with(c.err_end)) << run.err;
    EXPECT_EQ(run.err.starts_with(BANNER), c.banner_on_err) << run.err;
  }
}

// A settings file the tool cannot use stops `submit` and `replay` before
// their work; with --json the one object still ends standard output.
TEST(UnusableSettings, StopTheCommandsWithAResultWithTheirObject) {
  Workspace workspace;
  workspace.settings("[]");
  const std::string line =
      "Error: settings file '" + workspace.settings_file.string() + "' does not hold a JSON object";
  const std::string plan = (workspace.job_dir / "plan.json").string();
  struct Case {
    std::vector<std::string> words;
    std::string out;  // all of standard output
    std::string err;  // all of standard error
  };
  const std::vector<Case> cases = {
      {{"replay", "--json", plan}, early_failure_object(line, false, 1), BANNER + line + "\n"},
      {{"replay", "--dry-run", "--json", plan}, early_failure_object(line, true, 1),
       BANNER + line + "\n"},
      {{"replay", "--dry-run", plan}, "", BANNER + line + "\n"},
      {{"replay", plan}, BANNER + line + "\n", ""},
      {{"submit", "--json"}, early_failure_object(line, false, 1),
       BANNER + line + "\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = workspace.run("http://127.0.0.1:9", c.words);
    SCOPED_TRACE(c.words.front() + " " + c.words[1]);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// The tool with its standard output going to /dev/full, where every write
// fails.
RunResult run_into_full_device(const Workspace& workspace, const std::string& agent_url,
                               const std::vector<std::string>& words,
                               const std::string& input = {}) {
  return workspace.run(agent_url, words, input, {},
                       {"sh", "-c", "exec \"$@\" > /dev/full", "sh"});
}

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = split_lines(text);
  return lines.empty() ? std::string() : lines.back();
}

TEST(LostOutput, IsAFailureWithOneLineOnStandardError) {
  AgentSim sim(Json{{"statuses", {{"P", {{"status", "running"}}}}}});
  VraySetup setup;
  const std::vector<std::string> scripted = {"--machine-type", "cpu-16", "--machines", "1",
                                             "--skip-credits-budget", "--confirm"};
  std::vector<std::string> dry_run = setup.words(scripted);
  dry_run.push_back("--dry-run");
  const std::string lost(messages::OUTPUT_LOST);
  struct Case {
    std::vector<std::string> words;
    bool only_line;  // the line is all of standard error
  };
  const std::vector<Case> cases = {
      {{"--version"}, true},
      {{"completion", "bash"}, true},
      {{"status", "P"}, true},
      {{"status", "P", "--json"}, true},
      {{"--help"}, true},
      {dry_run, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    const RunResult run = run_into_full_device(setup.workspace, sim.url, c.words);
    EXPECT_EQ(run.exit_status, 1);
    if (c.only_line) {
      EXPECT_EQ(run.err, lost + "\n");
    } else {
      EXPECT_EQ(last_line(run.err), lost) << run.err;
    }
  }
}

TEST(LostOutput, AfterAnAcceptedSubmissionIsAWarningOnly) {
  AgentSim sim;
  for (const bool json : {false, true}) {
    VraySetup setup;
    std::vector<std::string> words = setup.words(
        {"--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget", "--confirm"});
    if (json) words.push_back("--json");
    const RunResult run = run_into_full_device(setup.workspace, sim.url, words);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(last_line(run.err), messages::OUTPUT_LOST_AFTER_ACCEPTANCE);
  }
  EXPECT_EQ(sim.submissions().size(), 2u);
}

TEST(JobFolderLock, ASecondSubmissionWaitsForTheFirstAndADryRunTakesNoLock) {
  AgentSim sim;
  VraySetup setup;
  const std::vector<std::string> words = setup.words(
      {"--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget", "--confirm"});
  // The test holds the lock as a first submission would.
  std::optional<FolderLock> first =
      FolderLock::acquire(setup.workspace.job_dir,
                          setup.workspace.runtime_dir / "quillbarrow-cli" / "locks", 0ms, [] {});
  ASSERT_TRUE(first.has_value());

  std::vector<std::string> dry_run = words;
  dry_run.push_back("--dry-run");
  const RunResult dry = setup.workspace.run(sim.url, dry_run);
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(dry.err.find("another submission"), std::string::npos) << dry.err;

  std::thread first_ends([&first] {
    std::this_thread::sleep_for(500ms);
    first.reset();
  });
  const RunResult second = setup.workspace.run(sim.url, words);
  first_ends.join();
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_TRUE(has_line(split_lines(second.err),
                       messages::job_folder_wait(setup.workspace.job_dir.string(), 5)))
      << second.err;
  EXPECT_EQ(sim.submissions().size(), 1u);
}

}  // namespace
}  // namespace quillbarrow::test
