// The built tool's command line, its settings file and the checks of its
// options against the working folder, against the stand-in agent, in plain
// mode with answers on standard input. (The flow's other checks and
// questions are run in-process: submit_flow_test.cpp.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

// ----------------------------------------------------- command line --

TEST(ToolCommandLine, NoWordsPrintsTheHelpOnStandardErrorAndEndsWithOne) {
  Workspace workspace;
  // With no words, the banner goes to standard output and the help to standard error, and the
  // status is 1, not 0 as for --help.
  const RunResult run = workspace.run("http://127.0.0.1:9", {});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, BANNER);
  EXPECT_TRUE(run.err.starts_with("usage: quillbarrow-cli")) << run.err;
  EXPECT_NE(run.err.find("example usage: quillbarrow-cli submit <project name> <path to sh script>"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Submit a project"), std::string::npos) << run.err;
}

TEST(ToolCommandLine, MalformedMachineCountIsAUsageError) {
  Workspace workspace;
  const RunResult run = workspace.run("http://127.0.0.1:9", {"submit", "--machines", "two"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, BANNER);
  const Lines err = split_lines(run.err);
  ASSERT_GE(err.size(), 2u) << run.err;
  EXPECT_TRUE(err.front().starts_with("usage: quillbarrow-cli submit")) << run.err;
  // The last error line must name both the option and the value it could not take.
  EXPECT_NE(err.back().find("--machines"), std::string::npos) << run.err;
  EXPECT_NE(err.back().find("two"), std::string::npos) << run.err;
}

TEST(ToolCommandLine, SubmitHelpListsTheOptionsInOrderAndEndsWithZero) {
  Workspace workspace;
  const RunResult run = workspace.run("http://127.0.0.1:9", {"submit", "--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.out.starts_with(BANNER)) << run.out;
  // Each search starts where the previous option was found, so an option listed earlier than
  // expected is not found and fails. An option line is followed either by a space or by a newline.
  // std::min works because npos is the largest size_t, so a form that was found always wins over
  // one that was not.
  std::size_t at = BANNER.size();
  for (const char* option :
       {"--project-name", "--job-file", "--skip-auto-download", "--disable-project-upload",
        "--product", "--product-version", "--machine-type", "--submission-name", "--machines",
        "--confirm", "--skip-credits-budget", "--credits-budget", "--credits-budget-action",
        "--upload-all-files"}) {
    // An option's line: its name, then its value name or its help text.
    const std::size_t found = std::min(run.out.find(std::string("\n  ") + option + " ", at),
                                       run.out.find(std::string("\n  ") + option + "\n", at));
    ASSERT_NE(found, std::string::npos) << option << " missing or out of order:\n" << run.out;
    at = found;
  }
}

// ---------------------------------------------------------- settings --

TEST(Settings, AFileThatIsNotAJsonObjectStopsWithOneErrorLine) {
  // An array, a cut-off object and a JSON string: none of them is a JSON object.
  for (const std::string text : {"[1, 2]", "{\"product_default\": ", "\"vray\""}) {
    AgentSim sim;
    VraySetup setup;
    setup.workspace.settings(text);
    const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1) << text;
    const Lines lines = lines_after_banner(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("Error: ")) << lines[0];
    // The one error line must name the settings file's path.
    EXPECT_NE(lines[0].find(setup.workspace.settings_file.string()), std::string::npos)
        << lines[0];
    EXPECT_TRUE(request_lines(sim).empty()) << text;
  }
}

// ------------------------------------------------------ early checks --

TEST(EarlyChecks, OptionsAndJobFileAreCheckedInOrderBeforeAnythingElse) {
  AgentSim sim;
  Workspace workspace;
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
  // This old step file must survive every case below, which shows no early check touches the job
  // folder.
  const fs::path old_step = workspace.job_file("__qb_step1", "old");
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  // An absolute path with no file behind it gets the same "path to a file" error as the job folder
  // itself.
  const std::string absent = (workspace.job_dir / "absent.vrscene").string();
  // Relative paths fail the absolute-path check even though scene.vrscene exists in the folder the
  // tool runs in.
  const std::vector<Case> cases = {
      {{"--job-file", scene.string()}, "Error: '--project-name' argument not passed."},
      {{"--project-name", "", "--job-file", scene.string()},
       "Error: '--project-name' argument not passed."},
      // The project name is checked before the job file, even a bad one.
      {{"--job-file", "scene.vrscene"}, "Error: '--project-name' argument not passed."},
      {{"--project-name", "P"}, "Error: '--job-file' argument not passed"},
      {{"--project-name", "P", "--job-file", ""}, "Error: '--job-file' argument not passed"},
      {{"--project-name", "P", "--job-file", "scene.vrscene"},
       "Error: job file should be absolute path"},
      {{"--project-name", "P", "--job-file", "absent.vrscene"},
       "Error: job file should be absolute path"},
      {{"--project-name", "P", "--job-file", workspace.job_dir.string()},
       "Error: job file should be a path to a file"},
      {{"--project-name", "P", "--job-file", absent}, "Error: job file should be a path to a file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"submit"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // Run in the job folder, so that the relative path names a real file.
    const RunResult run = workspace.run(sim.url, words, "", workspace.job_dir);
    EXPECT_EQ(run.exit_status, 1) << c.line;
    EXPECT_EQ(lines_after_banner(run.out), Lines{c.line});
    EXPECT_TRUE(fs::exists(old_step)) << c.line << ": a step file was deleted";
  }
  // After every case, the agent has still received no request.
  EXPECT_TRUE(request_lines(sim).empty());
}

}  // namespace
}  // namespace quillbarrow::test
