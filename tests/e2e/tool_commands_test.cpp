// The built tool's commands that print for programs (--version, the
// completion scripts, `config show`), the warning for an unknown word and
// the stop for a mistyped option, and the bash completion script at work in
// a bash without any completion package.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"

namespace quillbarrow::test {
namespace {

TEST(ToolCommandLine, VersionPrintsOneLineWithoutTheBannerAndEndsWithZero) {
  Workspace workspace;
  const RunResult run = workspace.run("http://127.0.0.1:9", {"--version"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "quillbarrow-cli 0.37.0\n");
  EXPECT_EQ(run.err, "");
}

TEST(ToolCommandLine, AnUnknownWordIsWarnedAboutAndTheRunGoesOn) {
  Workspace workspace;
  const RunResult run =
      workspace.run("http://127.0.0.1:9", {"submit", "--foo", "vray", "--confirm"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            "warning: ignoring unknown argument '--foo'\n"
            "warning: ignoring unknown argument 'vray'\n");
  // The flow ran: its first check stops it.
  EXPECT_EQ(lines_after_banner(run.out),
            std::vector<std::string>{"Error: '--project-name' argument not passed."});
}

// `config show` prints no banner (its output is read by programs too) and
// reads the same files as `submit`.
TEST(ToolCommandLine, ConfigShowPrintsTheSettingsWithoutTheBanner) {
  Workspace workspace;
  workspace.system_settings(R"({"product_default": "amber"})");
  workspace.settings(R"({"path_mappings": {"Y:": "/y"}})");
  const RunResult json = workspace.run("http://127.0.0.1:9", {"config", "show", "--json"});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out, R"({"product_default": {"value": "amber", "from": ")" +
                          workspace.system_settings_file.string() +
                          R"("}, "path_mappings": {"value": {"Y:": "/y"}, "from": ")" +
                          workspace.settings_file.string() + R"(", "from_by_prefix": {"Y:": ")" +
                          workspace.settings_file.string() + "\"}}}\n");

  const RunResult readable = workspace.run("http://127.0.0.1:9", {"config", "show"});
  EXPECT_EQ(readable.exit_status, 0);
  EXPECT_TRUE(readable.out.starts_with("product_default: \"amber\"  (" +
                                       workspace.system_settings_file.string() + ")\n"))
      << readable.out;

  workspace.settings("[]");
  const RunResult refused = workspace.run("http://127.0.0.1:9", {"config", "show"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: settings file '" + workspace.settings_file.string() +
                             "' does not hold a JSON object\n");
}

// A scripted run with a mistyped option stops before it asks or sends
// anything, where it would otherwise submit without what the option asked.
TEST(ToolCommandLine, AMistypedOptionStopsTheRunWithExitStatusTwo) {
  AgentSim sim;
  VraySetup setup;
  const RunResult run = setup.workspace.run(
      sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget",
                            "--strict-asets", "--skip-auto-downlaod", "--confirm"}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, BANNER);
  EXPECT_TRUE(run.err.starts_with("usage: quillbarrow-cli submit [-h]")) << run.err;
  EXPECT_TRUE(run.err.ends_with(
      "\nquillbarrow-cli submit: error: unknown option '--strict-asets' (did you mean "
      "'--strict-assets'?); unknown option '--skip-auto-downlaod' (did you mean "
      "'--skip-auto-download'?)\n"))
      << run.err;
  EXPECT_EQ(sim.log_line_count(), 0u);
  EXPECT_TRUE(sim.submissions().empty());
}

// Sources the script that `completion bash` prints into a bash that reads
// no start-up files, completes the words `line` (the last one being
// completed) and gives back the completions, one per line.
std::string bash_completions(const std::vector<std::string>& line) {
  std::string words;
  for (const auto& word : line) words += " '" + word + "'";
  const std::string script = "set -eu\nsource <(\"$QB_CLI\" completion bash)\nCOMP_WORDS=(" +
                             words + ")\nCOMP_CWORD=" + std::to_string(line.size() - 1) +
                             "\n_quillbarrow_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const RunResult run = run_process({"bash", "--norc", "--noprofile", "-c", script}, {},
                                    {{"QB_CLI", QB_CLI_BINARY}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

TEST(BashCompletion, CompletesSubcommandsOptionsAndTheirChoices) {
  struct Case {
    std::vector<std::string> line;
    std::string completions;
  };
  const Case cases[] = {
      {{"quillbarrow-cli", "submit", "--pro"}, "--project-name\n--product\n--product-version\n"},
      {{"quillbarrow-cli", "comp"}, "completion\n"},
      {{"quillbarrow-cli", "st"}, "status\n"},
      {{"quillbarrow-cli", "config", "s"}, "show\n"},
      {{"quillbarrow-cli", "status", "ep1", "--"}, "--help\n--json\n"},
      {{"quillbarrow-cli", "--v"}, "--version\n"},
      {{"quillbarrow-cli", "submit", "--product", "g"}, "gromacs\n"},
      {{"quillbarrow-cli", "submit", "--credits-budget-action", "=", ""},
       "alert\nterminate\nsuspend\n"},
      {{"quillbarrow-cli", "submit", "--credits-budget-action", "=", "s"}, "suspend\n"},
      {{"quillbarrow-cli", "completion", ""}, "-h\n--help\nbash\nzsh\n"},
      {{"quillbarrow-cli", "submit", "--project-name", ""}, "\n"},
      {{"quillbarrow-cli", "hi"}, "history\n"},
      {{"quillbarrow-cli", "replay", "--al"}, "--allow-changed\n"},
      {{"quillbarrow-cli", "diff", "--"}, "--help\n--verify\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(bash_completions(c.line), c.completions) << c.line.back();
}

TEST(BashCompletion, OptionsThatTakeAPathCompleteFileNames) {
  Workspace workspace;
  const std::string scene = workspace.job_file("scene.vrscene", "").string();
  const std::string start = scene.substr(0, scene.size() - 10);
  for (const char* option : {"--job-file", "--download-path", "--output-path"})
    EXPECT_EQ(bash_completions({"quillbarrow-cli", "submit", option, start}), scene + "\n")
        << option;
  // So do the files of replay and diff.
  for (const char* command : {"replay", "diff"})
    EXPECT_EQ(bash_completions({"quillbarrow-cli", command, start}), scene + "\n") << command;
}

TEST(BashCompletion, TheScriptRegistersItsFunction) {
  const RunResult run =
      run_process({"bash", "--norc", "--noprofile", "-c",
                   "source <(\"$QB_CLI\" completion bash) && complete -p quillbarrow-cli"},
                  {}, {{"QB_CLI", QB_CLI_BINARY}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "complete -F _quillbarrow_cli quillbarrow-cli\n");
}

}  // namespace
}  // namespace quillbarrow::test
