// The built tool's questions as a terminal shows them: a pseudo-terminal of
// a set size, its output replayed on a screen model, and a real terminal
// emulator (tmux), against the stand-in agent. Lists longer than the
// screen, a resize, signals, terminals that cannot redraw and a piped
// standard output.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/submit_harness.hpp"
#include "support/pty_session.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::test {
namespace {

constexpr std::size_t VERSION_COUNT = 35;
const std::string DOWN = "\x1b[B";
const std::string UP = "\x1bOA";  // the other arrow-key form
const std::string POINTER = "\xc2\xbb ";

// The i-th version of the long list, in the order it is offered: 5.10 to 5.44.
std::string version(std::size_t i) { return "5." + std::to_string(10 + i); }

// The default scenario with 35 V-Ray versions.
Json many_versions() {
  Json products = Json::array();
  for (std::size_t i = 0; i < VERSION_COUNT; ++i)
    products.push_back({{"app_type", "vray"},
                        {"version", version(i)},
                        {"name", "V-Ray"},
                        {"business_vertical", "media"},
                        {"compatible_modules", Json::array()}});
  return {{"products", products}};
}

std::size_t count_lines(const std::vector<std::string>& lines, auto&& matches) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), matches));
}

bool is_entry(const std::string& line) {
  for (std::size_t i = 0; i < VERSION_COUNT; ++i)
    if (line == "  " + version(i) || line == POINTER + version(i)) return true;
  return false;
}

// The screen and scrollback as one list of lines.
std::vector<std::string> everything(const ScreenModel& screen) {
  std::vector<std::string> lines = screen.scrollback();
  for (const std::string& line : screen.lines()) lines.push_back(line);
  return lines;
}

// The built tool in a pane of a real terminal emulator: tmux, on a server of
// its own (its socket in a fresh temp folder), with a pane of a set size.
class TmuxPane {
 public:
  // Starts `argv` with `environment` added, in a pane of `rows` by
  // `columns`. Fails the test when tmux cannot start it.
  TmuxPane(const std::vector<std::string>& argv, const Environment& environment,
           unsigned short rows, unsigned short columns) {
    std::vector<std::string> words = {"new-session",          "-d", "-x", std::to_string(columns),
                                      "-y", std::to_string(rows)};
    for (const auto& [name, value] : environment) {
      words.push_back("-e");
      words.push_back(name + "=" + value);
    }
    words.insert(words.end(), argv.begin(), argv.end());
    const RunResult started = tmux(words);
    EXPECT_EQ(started.exit_status, 0) << started.err;
  }
  ~TmuxPane() { tmux({"kill-server"}); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Presses `key`, named as tmux names keys ("Down", "Enter").
  void press(const std::string& key) { tmux({"send-keys", key}); }

  // The pane's lines; with `scrollback`, the lines scrolled off the top
  // first.
  std::vector<std::string> lines(bool scrollback = false) {
    std::vector<std::string> words = {"capture-pane", "-p"};
    if (scrollback) words.insert(words.end(), {"-S", "-"});
    std::vector<std::string> lines;
    std::istringstream text(tmux(words).out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // Whether the pane shows `line` within 30 seconds; a failure when not.
  bool wait_for_line(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (has_line(lines(), line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string shown;
    for (const std::string& pane_line : lines()) shown += pane_line + "\n";
    ADD_FAILURE() << "no line \"" << line << "\" in the pane within 30 s:\n" << shown;
    return false;
  }

 private:
  RunResult tmux(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {"tmux", "-u", "-f", "/dev/null", "-S", socket_.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv);
  }

  TempDir dir_;
  fs::path socket_ = dir_ / "tmux";
};

class TerminalScreen : public ::testing::Test {
 protected:
  // The tool asking for a V-Ray version out of 35, on a terminal of `rows`
  // by `columns`.
  PtySession start_version_question(unsigned short rows, unsigned short columns) {
    return PtySession(command({"--product", "vray"}), environment("xterm-256color"), rows,
                      columns);
  }

  std::vector<std::string> command(std::vector<std::string> more) const {
    std::vector<std::string> argv = {QB_CLI_BINARY, "submit", "--project-name", "P",
                                     "--job-file", scene_.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  Environment environment(const std::string& term) const {
    return {{"QUILLBARROW_AGENT_URL", sim_.url},
            {"HOME", workspace_.job_dir.parent_path().string()},
            {"XDG_DATA_HOME", workspace_.data_dir.string()},
            {"TERM", term},
            {"NO_COLOR", "1"}};
  }

  // Checks that the version list is drawn once, whole, with the pointer on
  // `pointer` and nothing of it in the scrollback.
  static void expect_one_list(const ScreenModel& screen, std::size_t pointer,
                              std::size_t screen_rows) {
    const std::vector<std::string> lines = screen.lines();
    const auto pointed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with(POINTER);
    });
    ASSERT_NE(pointed, lines.end()) << "no pointer on the screen at " << version(pointer);
    EXPECT_EQ(*pointed, POINTER + version(pointer));
    EXPECT_EQ(count_lines(lines, [](const std::string& line) { return line.starts_with(POINTER); }),
              1u);
    const std::vector<std::string> all = everything(screen);
    EXPECT_EQ(count_lines(all, [](const std::string& line) {
                return line.starts_with("? Select vray version");
              }),
              1u)
        << "the question is drawn more than once";
    EXPECT_EQ(count_lines(screen.scrollback(), is_entry), 0u) << "list entries in the scrollback";
    std::vector<std::string> entries;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(entries), is_entry);
    std::vector<std::string> unique = entries;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << "an entry shown twice";
    // The question, two marks and a free last row.
    EXPECT_LE(entries.size() + 4, screen_rows);
    EXPECT_TRUE(screen.unknown().empty());
  }

  AgentSim sim_{many_versions()};
  Workspace workspace_;
  fs::path scene_ = workspace_.job_file("scene.vrscene", scene_text(false));
};

TEST_F(TerminalScreen, LongListScrollsWithThePointerInATwelveRowTerminal) {
  PtySession session = start_version_question(12, 80);
  ASSERT_TRUE(session.wait_for(POINTER + version(0)));
  expect_one_list(session.screen(), 0, 12);
  EXPECT_TRUE(has_line(session.screen().lines(), "  \xe2\x86\x93 27 more"));

  // Down past the end of the window, round to the first entry, then up
  // round the top to the last entries.
  std::size_t pointer = 0;
  for (int step = 0; step < 34; ++step) {
    const bool down = step < 16;
    session.type(down ? DOWN : UP);
    pointer = (pointer + (down ? 1 : VERSION_COUNT - 1)) % VERSION_COUNT;
    ASSERT_TRUE(session.wait_for(POINTER + version(pointer))) << "step " << step;
    expect_one_list(session.screen(), pointer, 12);
    if (HasFailure()) return;
  }
  const auto lines = session.screen().lines();
  EXPECT_TRUE(has_line(lines, "  \xe2\x86\x91 27 more"));

  session.type("\r");
  ASSERT_TRUE(session.wait_for("? Select vray version " + version(pointer)));
  session.type("\x03");  // at the submission name
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(count_lines(everything(session.screen()), is_entry), 0u);
}

TEST_F(TerminalScreen, ALongListLeavesNoCopiesInATerminalEmulatorsScrollback) {
  for (unsigned short rows : {12, 30}) {
    TmuxPane pane(command({"--product", "vray"}), environment("screen"), rows, 100);
    ASSERT_TRUE(pane.wait_for_line(POINTER + version(0))) << rows;
    for (std::size_t pointer = 1; pointer <= 15; ++pointer) {
      pane.press("Down");
      ASSERT_TRUE(pane.wait_for_line(POINTER + version(pointer))) << rows;
    }
    const std::vector<std::string> all = pane.lines(true);
    EXPECT_EQ(count_lines(all, [](const std::string& line) {
                return line.starts_with("? Select vray version");
              }),
              1u)
        << rows;
    for (std::size_t i = 0; i < VERSION_COUNT; ++i)
      EXPECT_LE(count_lines(all, [&](const std::string& line) { return line.ends_with(" " + version(i)); }),
                1u)
          << rows << " " << version(i);
  }
}

TEST_F(TerminalScreen, ResizeMidQuestionLeavesOneCleanQuestion) {
  PtySession session = start_version_question(12, 80);
  ASSERT_TRUE(session.wait_for(POINTER + version(0)));
  session.type(DOWN + DOWN + DOWN);
  ASSERT_TRUE(session.wait_for(POINTER + version(3)));

  // Narrower than the question's line and shorter than the list.
  session.resize(8, 24);
  ASSERT_TRUE(session.wait_for(POINTER + version(3)));
  const std::vector<std::string> lines = session.screen().lines();
  EXPECT_EQ(count_lines(everything(session.screen()),
                        [](const std::string& line) { return line.starts_with("? Select vray"); }),
            1u);
  EXPECT_TRUE(has_line(lines, "? Select vray version"));
  EXPECT_TRUE(has_line(lines, "(Use arrow keys)"));
  expect_one_list(session.screen(), 3, 8);

  session.resize(12, 80);
  session.type(DOWN);
  ASSERT_TRUE(session.wait_for(POINTER + version(4)));
  expect_one_list(session.screen(), 4, 12);
  session.type("\r");
  ASSERT_TRUE(session.wait_for("? Select vray version " + version(4)));
  session.type("\x03");
  session.finish();
}

TEST_F(TerminalScreen, SignalDuringAListErasesItAndRestoresTheModes) {
  const tcflag_t cooked = ICANON | ECHO | ISIG;
  for (int signal_number : {SIGTERM, SIGHUP}) {
    PtySession session = start_version_question(12, 80);
    ASSERT_TRUE(session.wait_for(POINTER + version(0)));
    session.type(DOWN + DOWN);
    ASSERT_TRUE(session.wait_for(POINTER + version(2)));
    EXPECT_EQ(session.modes().c_lflag & cooked, 0u);

    session.signal(signal_number);
    const int status = session.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
    EXPECT_EQ(session.modes().c_lflag & cooked, cooked) << signal_number;
    const std::vector<std::string> all = everything(session.screen());
    EXPECT_EQ(count_lines(all, is_entry), 0u) << signal_number;
    EXPECT_EQ(count_lines(all, [](const std::string& line) {
                return line.find("Select vray version") != std::string::npos ||
                       line.find("more") != std::string::npos;
              }),
              0u)
        << signal_number;
    EXPECT_TRUE(session.screen().cursor_visible());
  }
}

TEST_F(TerminalScreen, SignalDuringAWrappedInputErasesAllItsRows) {
  PtySession session(command({"--product", "vray", "--product-version", version(0),
                              "--submission-name", "s", "--machine-type", "cpu-16", "--machines",
                              "1"}),
                     environment("xterm-256color"), 24, 60);
  ASSERT_TRUE(session.wait_for("Credits available: 100.0"));
  session.type("12");
  ASSERT_TRUE(session.wait_for("12"));
  session.signal(SIGTERM);
  const int status = session.finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  for (const std::string& line : everything(session.screen())) {
    EXPECT_EQ(line.find("credits"), std::string::npos) << line;
    EXPECT_EQ(line.find("Credits"), std::string::npos) << line;
  }
  // What came before the question stays.
  EXPECT_TRUE(has_line(session.screen().lines(), "Fetching available machine types..."));
}

TEST_F(TerminalScreen, TerminalsThatCannotRedrawAndPipedOutputGetPlainMode) {
  struct Case {
    const char* what;
    std::string term;
    bool pipe_stdout;
  };
  const Case cases[] = {
      {"TERM=dumb", "dumb", false},
      {"TERM empty", "", false},
      {"TERM unknown", "no-such-terminal", false},
      {"standard output piped", "xterm-256color", true},
  };
  for (const Case& c : cases) {
    Environment env = environment(c.term);
    env.pop_back();  // colours would be allowed: only the mode keeps them out
    PtySession session(command({"--product", "vray", "--submission-name", "s",
                                "--machine-type", "cpu-16", "--machines", "1",
                                "--skip-credits-budget"}),
                       env, 12, 80, c.pipe_stdout);
    // The terminal turns the tool's line ends into CR LF; a pipe does not.
    const std::string end = c.pipe_stdout ? "\n" : "\r\n";
    ASSERT_TRUE(session.wait_for("  " + std::to_string(VERSION_COUNT) + ") " +
                                     version(VERSION_COUNT - 1) + end,
                                 c.pipe_stdout))
        << c.what;
    session.type("2\n");
    ASSERT_TRUE(
        session.wait_for("? Confirm to submit project?" + end + "Default: yes" + end, c.pipe_stdout))
        << c.what;
    session.type("n\n");
    session.finish();
    const std::string& out = c.pipe_stdout ? session.piped_output() : session.terminal_output();
    EXPECT_NE(out.find("Stopping submission."), std::string::npos) << c.what << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << c.what << out;
    EXPECT_EQ(session.terminal_output().find('\x1b'), std::string::npos) << c.what;
  }
}

TEST_F(TerminalScreen, MachineNamesCreditsAndTheAllowedRangeOnTheTerminal) {
  PtySession session(command({"--product", "vray", "--product-version", version(0),
                              "--submission-name", "s"}),
                     environment("xterm-256color"), 24, 80);
  ASSERT_TRUE(session.wait_for("Select machine type"));
  auto lines = session.screen().lines();
  EXPECT_TRUE(has_line(lines, POINTER + "cpu-16 \xe2\x80\x94 16 cores"));
  EXPECT_TRUE(has_line(lines, "  gpu-a10 \xe2\x80\x94 1 GPU, 24 GB"));
  session.type(DOWN + "\r");
  ASSERT_TRUE(session.wait_for("Enter the number of machines"));
  EXPECT_TRUE(has_line(session.screen().lines(), "? Select machine type cpu-32"));

  session.type("11\r");
  ASSERT_TRUE(session.wait_for(">> Invalid input (a whole number from 0 to 10)"));
  session.type("\x7f\x7f" "2\r");

  // The budget question is longer than a row: it wraps at spaces, and a
  // refusal's redraw leaves it once on the screen.
  ASSERT_TRUE(session.wait_for("Credits available: 100.0"));
  session.type("x\r");
  ASSERT_TRUE(session.wait_for(">> Invalid input"));
  lines = session.screen().lines();
  EXPECT_EQ(count_lines(everything(session.screen()),
                        [](const std::string& line) {
                          return line.starts_with("? Enter a value greater than zero");
                        }),
            1u);
  for (const std::string& line : lines) EXPECT_FALSE(line.starts_with(" ")) << line;
  EXPECT_TRUE(has_line(lines, "Credits available: 100.0"));
  session.type("\x7f" "\r");
  ASSERT_TRUE(session.wait_for("Confirm to submit project?"));
  session.type("n");
  session.finish();
  EXPECT_TRUE(session.screen().unknown().empty());
}

}  // namespace
}  // namespace quillbarrow::test
