// The built tool in terminal mode: a V-Ray submission answered with keys on
// a pseudo-terminal, against the stand-in agent.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"

namespace quillbarrow::test {
namespace {

// Once the output holds `wait_for` (after what the previous step matched),
// `keys` are typed.
struct Step {
  // Matching starts just after where the previous step's text was found, so a prompt that shows up
  // again (a redraw, or a refusal's repeat) can move the script on only once per occurrence.
  std::string wait_for;
  std::string keys;
};

struct TerminalRun {
  std::string output;  // everything the tool wrote on the terminal
  // Stays -1 when the terminal cannot be opened, the tool cannot be started, or the child ends by
  // a signal (such as the SIGKILL sent on timeout), since only a normal exit sets it.
  int exit_status = -1;
};

// Runs the tool with `words` on a new pseudo-terminal, with `environment`
// added to this process's, playing `steps`.
TerminalRun run_on_terminal(const std::vector<std::string>& words, const Environment& environment,
                            const std::vector<Step>& steps) {
  std::vector<std::string> argv = {QB_CLI_BINARY};
  argv.insert(argv.end(), words.begin(), words.end());

  TerminalRun run;
  int master = -1;
  int terminal = -1;
  char terminal_name[256] = {};
  // The window size is set when the pair is opened, so the tool sees 40 rows by 200 columns from
  // its first query.
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 200;
  if (::openpty(&master, &terminal, terminal_name, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return run;
  }
  // The terminal is the tool's controlling terminal and all three of its
  // standard descriptors.
  const int child_fds[3] = {-1, STDIN_FILENO, STDIN_FILENO};
  const pid_t child = process_detail::spawn(argv, environment, {}, child_fds, terminal_name);
  ::close(terminal);
  if (child < 0) {
    ADD_FAILURE() << "cannot start " << argv.front();
    ::close(master);
    return run;
  }

  // One deadline covers the whole run, not each step.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::size_t step = 0;
  std::size_t searched_from = 0;
  while (true) {
    // Before each read, every step whose text is already in the output is played, so two prompts
    // that arrive in one read are both answered in order.
    while (step < steps.size()) {
      const std::size_t at = run.output.find(steps[step].wait_for, searched_from);
      if (at == std::string::npos) break;
      searched_from = at + steps[step].wait_for.size();
      const std::string& keys = steps[step].keys;
      if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        ADD_FAILURE() << "cannot type on the terminal";
      ++step;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // After a timeout the child is killed and the loop left; waitpid below still reaps it.
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      ADD_FAILURE() << "timed out at step " << step << "; output so far:\n" << run.output;
      break;
    }
    pollfd watched{master, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // A poll timeout or interruption goes back to the top, where the deadline is checked again.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed its side
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exit_status = WEXITSTATUS(status);
  ::close(master);
  // A shortfall means some awaited text never appeared, for example a prompt worded differently.
  EXPECT_EQ(step, steps.size()) << "not every step was played; output:\n" << run.output;
  return run;
}

TEST(TerminalMode, VraySubmissionAnsweredWithKeys) {
  AgentSim sim;
  Workspace workspace;
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
  // The down-arrow key as a terminal sends it.
  const std::string down = "\x1b[B";
  // The script: Enter takes the preselected product; two downs pick the third version and third
  // machine type; 11 is refused, so two backspaces erase it and 3 is typed; an empty budget answer
  // is left blank; a single y confirms without Enter.
  const TerminalRun run = run_on_terminal(
      {"submit", "--project-name", "P", "--job-file", scene.string()},
      {{"QUILLBARROW_AGENT_URL", sim.url},
       {"HOME", workspace.job_dir.parent_path().string()},
       {"XDG_DATA_HOME", workspace.data_dir.string()},
       {"TERM", "xterm-256color"},
       {"NO_COLOR", "1"}},
      {{"Select product", "\r"},
       {"Select vray version", down + down + "\r"},
       {"? Submission name (scene) ", "shot A\r"},
       {"Select machine type", down + down + "\r"},
       {"Enter the number of machines", "11\r"},
       {"Invalid input", "\x7f\x7f" "3\r"},
       {"Enter a value greater than zero", "\r"},
       {"Confirm to submit project? (Y/n)", "y"}});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.output.starts_with("\r\n*************** QUILLBARROW CLI")) << run.output;
  EXPECT_NE(run.output.find("Project submission accepted.\r\n"), std::string::npos) << run.output;

  const Json body = kept_submission(sim);
  ASSERT_FALSE(body.is_null());
  EXPECT_EQ(body["project_request"]["submission_name"], "shot A");
  const Json& job = body["project_request"]["jobs"][0];
  EXPECT_EQ(job["app"], "vray");
  // The third of the agent's vray versions, reached by the two downs.
  EXPECT_EQ(job["app_version"], "6.2");
  EXPECT_EQ(job["machine_type"], "gpu-a10");
  EXPECT_EQ(job["params"]["gpu"], true);
  EXPECT_EQ(job["instances"], 3);
  // The empty Enter at the budget question sends no budget at all.
  EXPECT_FALSE(job.contains("credits_budget"));
}

// Each case answers only the confirmation, with the Ctrl-C byte, and must end in exit status 1
// with nothing submitted.
TEST(TerminalMode, CtrlCAtTheConfirmationStopsTheSubmission) {
  // On a terminal that cannot redraw the questions are plain, and Ctrl-C is
  // the terminal's SIGINT rather than a key: it stops the same way.
  struct Case {
    const char* what;
    std::string term;
    std::vector<std::string> more;
    std::string question;
    std::string last;  // what the output ends with
  };
  const Case cases[] = {
      {"terminal mode", "xterm-256color", {}, "Confirm to submit project? (Y/n)",
       "Stopping submission.\r\n"},
      {"plain mode", "dumb", {}, "? Confirm to submit project?\r\nDefault: yes\r\n",
       "Stopping submission.\r\n"},
      {"plain mode, --json", "dumb", {"--json"}, "? Confirm to submit project?\r\nDefault: yes\r\n",
       "}\r\n"},
  };
  for (const Case& c : cases) {
    AgentSim sim;
    Workspace workspace;
    const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
    std::vector<std::string> words = {
        "submit", "--project-name", "P", "--job-file", scene.string(), "--product", "vray",
        "--product-version", "6.0", "--submission-name", "s", "--machine-type", "cpu-16",
        "--machines", "1", "--skip-credits-budget"};
    words.insert(words.end(), c.more.begin(), c.more.end());
    const TerminalRun run = run_on_terminal(words,
                                            {{"QUILLBARROW_AGENT_URL", sim.url},
                                             {"HOME", workspace.job_dir.parent_path().string()},
                                             {"XDG_DATA_HOME", workspace.data_dir.string()},
                                             {"TERM", c.term},
                                             {"NO_COLOR", "1"}},
                                            {{c.question, "\x03"}});
    EXPECT_EQ(run.exit_status, 1) << c.what << run.output;
    EXPECT_TRUE(run.output.ends_with(c.last)) << c.what << run.output;
    // Ctrl-C must be taken as a stop, not as the end of input.
    EXPECT_EQ(run.output.find("input ended"), std::string::npos) << c.what << run.output;
    if (c.more.empty()) {
      EXPECT_NE(run.output.find("Stopping submission."), std::string::npos) << c.what;
    } else {
      // The one object, after the echo of Ctrl-C.
      const std::size_t object = run.output.rfind("{\"status\"");
      ASSERT_NE(object, std::string::npos) << c.what << run.output;
      const Json result = Json::parse(run.output.substr(object));
      EXPECT_EQ(result["status"], "cancelled") << c.what;
      EXPECT_EQ(result["message"], "Stopping submission.") << c.what;
    }
    EXPECT_TRUE(sim.submissions().empty()) << c.what;
    // Besides no kept submission, the agent must not even have received a submit request.
    const auto requests = request_lines(sim);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /project-submit"), 0) << c.what;
  }
}

}  // namespace
}  // namespace quillbarrow::test
