// FIFOs under the names the tool writes in the job folder: the built tool
// must neither block on one nor leave it in place of its own file. Run as a
// process, so that a tool that blocks is stopped by the run's time-out and
// fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"

namespace quillbarrow::test {
namespace {

TEST(JobFolderFifos, NoFifoBlocksTheToolOrTakesTheToolsFile) {
  struct Case {
    const char* what;
    std::string job_name;
    std::string job_text;
    std::vector<std::string> options;
    std::string fifo;
    bool replaced;  // the tool's own file stands in the FIFO's place afterwards
  };
  const std::vector<std::string> amber = {
      "--product",  "amber", "--product-version", "24", "--machine-type",     "cpu-16",
      "--machines", "1",     "--confirm",         "--submission-name", "s",
      "--skip-credits-budget"};
  const std::vector<std::string> vray = {
      "--product",      "vray",   "--product-version", "6.0", "--submission-name", "s",
      "--machine-type", "cpu-16", "--machines",        "1",   "--skip-credits-budget",
      "--confirm"};
  const std::vector<Case> cases = {
      {"a step file's name", "amber.job",
       "pmemd.cuda -O -i min.in -o min.out\nsander -O -i prod.in -o prod.out\n", amber,
       "__qb_step1", true},
      {"an unused step file's name", "amber.job", "pmemd.cuda -O -i min.in -o min.out\n", amber,
       "__qb_step7", false},
      {"the scene summary's name", "scene.vrscene", scene_text(false), vray, ".parsed-info", true},
      {"the remap file's name", "scene.vrscene", scene_text(false), vray,
       "scene-1700000000-25.xml", false},
  };
  AgentSim sim;
  for (const Case& c : cases) {
    Workspace workspace;
    const fs::path job = workspace.job_file(c.job_name, c.job_text);
    set_mtime(job, 1700000000, 250000000);
    const fs::path fifo = workspace.job_dir / c.fifo;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> words = {"submit", "--project-name", "p", "--job-file", job.string()};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const RunResult run = workspace.run(sim.url, words);
    ASSERT_FALSE(run.timed_out) << c.what;
    EXPECT_EQ(run.exit_status, 0) << c.what << run.out;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(fifo, error);
    if (c.replaced) {
      EXPECT_TRUE(fs::is_regular_file(status)) << c.what;
    } else {
      // A step file's name the submission does not use is cleared away; the
      // remap file's rule keeps whatever stands under its name.
      EXPECT_EQ(fs::is_fifo(status), c.fifo.ends_with(".xml")) << c.what;
    }
  }
}

}  // namespace
}  // namespace quillbarrow::test
