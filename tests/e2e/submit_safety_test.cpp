// What the submit command refuses or points out before it deletes, writes
// or asks anything: a job file it cannot use (with the path and the reason
// on standard error) or that has the name of a file it writes itself, text
// options that are not UTF-8, a job folder it could not write in; and the
// lines on standard error about the product, its versions and the machine
// count. Run in-process against the stand-in agent.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"
#include "support/flow_runner.hpp"
#include "support/unprivileged.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

class JobFileChecks : public SharedAgentTest {};
class OptionChecks : public SharedAgentTest {};
class JobFolderChecks : public SharedAgentTest {};
class SubmitNotes : public SharedAgentTest {};

const Lines REST = {"--product-version", "24",     "--submission-name",     "s",
                    "--machine-type",    "cpu-16", "--machines",            "1",
                    "--skip-credits-budget", "--confirm"};

Lines words_for(const std::string& job_file, const std::string& product, Lines extra = {}) {
  Lines words = {"submit", "--project-name", "P", "--job-file", job_file};
  if (!product.empty()) words.insert(words.end(), {"--product", product});
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

// The job file is refused first of all: nothing is deleted (the old step
// file stays), the job file is unchanged and the agent is not asked.
TEST_F(JobFileChecks, AnUnusableJobFileStopsBeforeAnythingIsDeletedOrAsked) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* what;
    std::string name;  // the job file made in the job folder; empty: none
    std::string given;  // the --job-file value; "{dir}" stands for the job folder
    std::string line;
    std::string detail;  // on standard error; "{dir}" as above
  };
  const std::string taken =
      "' is one the tool writes in the job folder (its step files and scene summary); rename "
      "the job file.";
  const std::vector<Case> cases = {
      {"relative", "", "shot/shot.vrscene", "Error: job file should be absolute path",
       "shot/shot.vrscene is relative; did you mean " + cwd + "/shot/shot.vrscene?"},
      {"missing", "", "{dir}/missing.vrscene", "Error: job file should be a path to a file",
       "{dir}/missing.vrscene does not exist"},
      {"a folder", "", "{dir}", "Error: job file should be a path to a file", "{dir} is a folder"},
      {"a step file's name", "__qb_step2", "{dir}/__qb_step2",
       "Error: the job file's name '__qb_step2" + taken, ""},
      {"the scene summary's name", ".parsed-info", "{dir}/.parsed-info",
       "Error: the job file's name '.parsed-info" + taken, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool json : {false, true}) {
      const AgentMark sim(shared_sim());
      Workspace workspace;
      const std::string dir = workspace.job_dir.string();
      auto in_dir = [&](std::string text) {
        if (const std::size_t at = text.find("{dir}"); at != std::string::npos)
          text.replace(at, 5, dir);
        return text;
      };
      workspace.job_file("__qb_step9", "old step");
      const std::string content = "pmemd.cuda -O -i a.in\npmemd.cuda -O -i b.in\n";
      if (!c.name.empty()) workspace.job_file(c.name, content);
      Lines words = words_for(in_dir(c.given), "amber", REST);
      if (json) words.push_back("--json");
      const FlowRun run = run_flow(sim.url, words);
      EXPECT_EQ(run.exit_status, 1);
      if (json) {
        const Json result = Json::parse(run.out);
        EXPECT_EQ(result["status"], "failed");
        EXPECT_EQ(result["exit_status"], 1);
        EXPECT_EQ(result["message"], in_dir(c.line));
      } else {
        EXPECT_EQ(split_lines(run.out), Lines{in_dir(c.line)});
      }
      const Lines err = split_lines(run.err);
      if (!c.detail.empty()) {
        EXPECT_TRUE(has_line(err, in_dir(c.detail))) << run.err;
      }
      EXPECT_TRUE(sim.request_lines().empty());
      EXPECT_EQ(read_text(workspace.job_dir / "__qb_step9"), "old step");
      if (!c.name.empty()) {
        EXPECT_EQ(read_text(workspace.job_dir / c.name), content);
      }
    }
  }
}

TEST_F(OptionChecks, ATextOptionThatIsNotUtf8StopsBeforeTheAgentIsAsked) {
  for (const std::string option : {"--submission-name", "--unreal-args", "--download-path"}) {
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file("game.uproject", "{}");
    const FlowRun run =
        run_flow(sim.url, words_for(job.string(), "unreal", {option + "=caf\xe9"}));
    EXPECT_EQ(run.exit_status, 1) << option;
    EXPECT_EQ(split_lines(run.out), Lines{"Error: the value of " + option + " is not UTF-8 text."});
    EXPECT_TRUE(sim.request_lines().empty()) << option;
  }
}

// A folder the run could not write in stops before the first question when
// the product writes there (a scene's summary and remap file, the step
// files of several lines); a job that writes nothing goes on. The dry run
// reports it the same way. Each run forks, so this test is outside the
// suites that share an agent in this process: its agent is a process of its
// own, and no thread of this process runs, serving or waiting, while it forks.
TEST(UnwritableJobFolder, AFolderThatCannotTakeTheRunsFilesStopsBeforeTheQuestions) {
  struct Case {
    const char* what;
    std::string name;
    std::string text;
    std::string product;
    Lines extra;
    std::string files;  // what the stop names; empty: the run goes on
  };
  const std::vector<Case> cases = {
      {"scene", "scene.vrscene", scene_text(false), "vray", {},
       "the scene summary and the remap file"},
      {"scene, dry run", "scene.vrscene", scene_text(false), "vray", {"--dry-run"},
       "the scene summary and the remap file"},
      {"steps", "run.sh", "pmemd.cuda -O -i a.in\npmemd.cuda -O -i b.in\n", "amber", {},
       "the step files"},
      {"steps, dry run", "run.sh", "pmemd.cuda -O -i a.in\npmemd.cuda -O -i b.in\n", "amber",
       {"--dry-run", "--json"}, "the step files"},
      {"one line", "run.sh", "pmemd.cuda -O -i a.in\n", "amber", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentSimProcess sim;
    Workspace workspace;
    const fs::path job = workspace.job_file(c.name, c.text);
    Lines words = words_for(job.string(), c.product, c.extra);
    const std::string stop = "Error: the job folder '" + workspace.job_dir.string() +
                             "' cannot take " + c.files +
                             " this submission writes: Permission denied";
    const bool dry_run = c.extra.size() > 0;
    EXPECT_TRUE(run_unprivileged(workspace.job_dir.parent_path(), [&] {
      ::chmod(workspace.job_dir.c_str(), 0555);
      if (!c.files.empty()) {
        words.insert(words.end(), {"--product-version", "24"});
      } else {
        words.insert(words.end(), REST.begin(), REST.end());
      }
      const FlowRun run = run_flow(sim.url, words);
      bool ok;
      if (c.files.empty()) {
        ok = run.exit_status == 0 && run.out.find("Project submission accepted.") != std::string::npos;
      } else if (dry_run) {
        ok = run.exit_status == 1 && run.err.find(stop + "\n") != std::string::npos &&
             (run.out.empty() || Json::parse(run.out)["status"] == "failed");
      } else {
        ok = run.exit_status == 1 &&
             split_lines(run.out) ==
                 Lines{"Fetching user info...", "Fetching product choices...", stop};
      }
      if (!ok) std::fprintf(stderr, "status %d\nout:\n%s\nerr:\n%s\n", run.exit_status,
                            run.out.c_str(), run.err.c_str());
      return ok;
    }));
  }
}

TEST_F(SubmitNotes, TheProductQuestionStartsOnTheJobFilesProduct) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  const fs::path job = workspace.job_file("game.uproject", "{}");
  const FlowRun run = run_flow(sim.url, words_for(job.string(), ""), "\n");
  EXPECT_NE(run.out.find("? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n"
                         "  5) namd\nDefault: unreal\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Fetching available unreal versions..."), std::string::npos) << run.out;
}

// Each note is one line on standard error; standard output keeps its lines.
TEST_F(SubmitNotes, AMisfitProductARefusedVersionAndAMachineCountOutOfRange) {
  struct Case {
    const char* what;
    std::string job_name;
    Lines words;
    std::string note;  // empty: none of these notes
    int exit_status;
  };
  const Lines answers = {"--submission-name", "s", "--machine-type", "cpu-16",
                         "--skip-credits-budget", "--confirm"};
  auto with = [&](Lines words) {
    words.insert(words.end(), answers.begin(), answers.end());
    return words;
  };
  const std::vector<Case> cases = {
      {"uproject as vray", "game.uproject",
       {"--product", "vray", "--product-version", "9.9"},
       "warning: game.uproject does not look like a job file for vray (its extension .uproject "
       "names unreal).",
       1},
      {"refused version", "scene.vrscene", {"--product", "vray", "--product-version", "9.9"},
       "Versions of vray: 5.1, 6.0, 6.2", 1},
      {"too many machines", "scene.vrscene",
       with({"--product", "vray", "--product-version", "6.0", "--machines", "50"}),
       "warning: --machines 50 is outside the range the machine count question allows (0 to "
       "10); it is sent as given.",
       0},
      {"negative machines", "scene.vrscene",
       with({"--product", "vray", "--product-version", "6.0", "--machines", "-3"}),
       "warning: --machines -3 is outside the range the machine count question allows (0 to "
       "10); it is sent as given.",
       0},
      {"machines in range", "scene.vrscene",
       with({"--product", "vray", "--product-version", "6.0", "--machines", "10"}), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file(c.job_name, scene_text(false));
    Lines words = {"submit", "--project-name", "P", "--job-file", job.string()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const FlowRun run = run_flow(sim.url, words);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out;
    const Lines err = split_lines(run.err);
    if (!c.note.empty()) {
      EXPECT_EQ(std::count(err.begin(), err.end(), c.note), 1) << run.err;
    } else {
      EXPECT_EQ(run.err.find("warning: --machines"), std::string::npos) << run.err;
    }
    for (const std::string& line : split_lines(run.out))
      EXPECT_EQ(line.find("warning"), std::string::npos) << line;
  }
}

// --strict-assets stops right after the asset report, before the scene
// summary and the remap file are written.
TEST_F(JobFolderChecks, StrictAssetsStopsBeforeTheSceneFilesAreWritten) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
  const FlowRun run = run_flow(
      sim.url, words_for(scene.string(), "vray",
                         {"--product-version", "6.0", "--submission-name", "s", "--strict-assets"}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(split_lines(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Fetching available vray versions...", "Fetching available machine types...",
                   "Parsing scene file...", "Parsing scene file completed.",
                   "Error: 1 scene asset is left behind or missing (--strict-assets)."}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(workspace.job_dir))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"scene.vrscene"});
}

}  // namespace
}  // namespace quillbarrow::test
