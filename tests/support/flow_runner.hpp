#pragma once
// Running the submit flow in the test's own process, through its seams:
// the words read by the command-line parser, the answers given to the plain
// prompter from a string, every line the flow prints (questions included)
// gathered in a string, and the agent's URL. A shared stand-in agent serves
// a suite, each test reading only the requests and submissions that came
// after its mark.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/cli/settings.hpp"
#include "quillbarrow/cli/submit/submit_flow.hpp"
#include "quillbarrow/cli/terminal/terminal.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "support/agent_sim.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::test {

struct FlowRun {
  int exit_status = -1;
  std::string out;  // what the tool prints after its banner
  std::string err;  // what reached standard error meanwhile
};

// Sends what `stream` receives to a string while it lives.
class StreamCapture {
public:
  explicit StreamCapture(std::ostream& stream)
      : stream_(stream), saved_(stream.rdbuf(text_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(saved_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string text() const { return text_.str(); }

private:
  std::ostringstream text_;
  std::ostream& stream_;
  std::streambuf* saved_;
};

// Runs `words` ("submit" and its options) against the agent at `agent_url`,
// answering from `input`, with the settings read from `settings_file` (the
// defaults when it is missing), keeping receipts in `receipts_folder` (when
// empty, in one folder of the test program that no test reads).
inline FlowRun run_flow(const std::string& agent_url, const std::vector<std::string>& words,
                        const std::string& input = {},
                        const std::filesystem::path& settings_file = {},
                        const std::filesystem::path& receipts_folder = {}) {
  static const TempDir unread_receipts;
  cli::CommandLineResult result = cli::parse_command_line(words, "quillbarrow-cli");
  auto* parsed = std::get_if<cli::ParsedCommandLine>(&result);
  if (parsed == nullptr || !parsed->submit) {
    ADD_FAILURE() << "not a submit command line";
    return {};
  }
  const Json settings = cli::load_settings({settings_file});
  std::istringstream in(input);
  std::ostringstream out;
  StreamCapture err(std::cerr);
  // Questions go where the console's would: standard error when standard
  // output carries a result for programs.
  cli::PlainPrompter prompter(in, cli::prints_machine_readable(*parsed->submit) ? std::cerr : out);
  cli::SubmitEnvironment environment{
      out,       std::cerr,
      prompter,  nullptr,
      settings,  agent_url,
      receipts_folder.empty() ? unread_receipts / "receipts" : receipts_folder};
  const int status = cli::run_submit(*parsed->submit, parsed->unknown_args, environment);
  return {status, out.str(), err.text()};
}

// What a shared agent received after a point in time.
class AgentMark {
public:
  explicit AgentMark(const AgentSim& sim)
      : url(sim.url), sim_(sim), requests_before_(sim.log_line_count()) {
    for (const auto& file : sim.submissions())
      submissions_before_.insert(file);
  }

  // "METHOD path" of the requests since the mark, oldest first.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const Json& line : sim_.log_lines(requests_before_))
      lines.push_back(line["method"].get<std::string>() + " " + line["path"].get<std::string>());
    return lines;
  }

  // The submissions kept since the mark.
  std::vector<std::filesystem::path> submissions() const {
    std::vector<std::filesystem::path> files;
    for (const auto& file : sim_.submissions())
      if (!submissions_before_.contains(file)) files.push_back(file);
    return files;
  }

  const std::string url;

 private:
  const AgentSim& sim_;
  std::size_t requests_before_;
  std::set<std::filesystem::path> submissions_before_;
};

// A suite whose tests share one stand-in agent with the built-in scenario.
class SharedAgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new AgentSim(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  static const AgentSim& shared_sim() { return *sim_; }

 private:
  static inline AgentSim* sim_ = nullptr;
};

}  // namespace quillbarrow::test
