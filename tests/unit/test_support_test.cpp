// The process runner that the end-to-end tests rely on.

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::test {
namespace {

// 200000 bytes is more than a pipe usually buffers, so the runner has to feed input while it
// collects output for `cat` to finish. The exit code and standard error come back separately.
TEST(RunProcessTest, FeedsInputAndCollectsBothOutputsAndTheStatus) {
  const RunResult result =
      run_process({"sh", "-c", "cat; printf 'oops' >&2; exit 3"}, std::string(200000, 'x'));
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out, std::string(200000, 'x'));
  EXPECT_EQ(result.err, "oops");
  EXPECT_FALSE(result.timed_out);
}

// The environment given sets variables for the child, and the last argument sets its working
// folder, which `pwd` reports.
TEST(RunProcessTest, EnvironmentAndWorkingFolder) {
  TempDir dir;
  const RunResult result =
      run_process({"sh", "-c", "printf '%s|%s|' \"$QB_ONE\" \"$HOME\"; pwd"}, "",
                  {{"QB_ONE", "1"}, {"HOME", "/nowhere"}}, std::chrono::seconds(10), dir.path());
  EXPECT_EQ(result.out, "1|/nowhere|" + dir.path().string() + "\n");
}

// A child killed for overrunning its time reports 128 plus the signal number.
TEST(RunProcessTest, TimeOutKillsTheChild) {
  const RunResult result = run_process({"sleep", "30"}, "", {}, std::chrono::milliseconds(200));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, 128 + SIGKILL);
}

// A program that cannot be started reports 127, like a shell does.
TEST(RunProcessTest, MissingProgramEndsWith127) {
  EXPECT_EQ(run_process({"/nonexistent/program"}).exit_status, 127);
}

// `stop` reports the ending signal in the same 128-plus form.
TEST(ChildProcessTest, ReadsLinesAndStopsWithASignal) {
  ChildProcess child({"sh", "-c", "echo first; echo second; exec sleep 30"});
  EXPECT_EQ(child.read_line(), "first");
  EXPECT_EQ(child.read_line(), "second");
  EXPECT_EQ(child.stop(SIGTERM), 128 + SIGTERM);
}

}  // namespace
}  // namespace quillbarrow::test
