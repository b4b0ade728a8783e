// Text that the agent sends and the tool shows (error bodies, refusal
// messages, machine ids in a list) reaches the terminal with its control
// characters escaped, so an agent cannot move the cursor, retitle or clear
// the terminal, or fake a line of the tool's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quillbarrow/json_text.hpp"
#include "support/agent_sim.hpp"
#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

using test::AgentSim;
using test::TempDir;

// Retitles the terminal, clears it, colours and begins a line of its own.
const std::string HOSTILE = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\r\nError: fake\xc2\x9b";
const std::string SHOWN = "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\\r\\nError: fake\\xc2\\x9b";

TEST(OutsideText, ReachesTheTerminalEscaped) {
  struct Case {
    const char* label;
    Json scenario;
    const char* machine_type;  // the option's value, or null to ask
    std::string shown_line;    // a whole line of standard output
  };
  Json machines = Json::array({Json{{"id", "cpu-16" + HOSTILE}, {"name", "16 cores"},
                                    {"is_default", true}, {"gpu", false}}});
  const Case cases[] = {
      {"error body",
       Json{{"overrides", {{"POST /project-submit", {{"status", 503}, {"body", HOSTILE}}}}}},
       "cpu-16", "Communication error with Tavrin service (possibly Tavrin service not running): "
                 "503 " + SHOWN},
      {"refusal message",
       Json{{"overrides",
             {{"POST /project-submit",
               {{"status", 400}, {"body", {{"errors", Json::array({{{"message", HOSTILE}}})}}}}}}}},
       "cpu-16", SHOWN},
      {"machine id in the list", Json{{"machines", machines}}, nullptr, "  1) cpu-16" + SHOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AgentSim sim(c.scenario);
    TempDir home;
    TempDir job_folder;
    const fs::path scene = job_folder / "shot.vrscene";
    fs::copy_file(fs::path(QB_EXAMPLES_DIR) / "vray" / "shot.vrscene", scene);
    std::vector<std::string> options = {
        "--project-name", "P", "--job-file", scene.string(), "--product", "vray",
        "--product-version", "6.0", "--machines", "1", "--skip-credits-budget", "--confirm",
        "--submission-name", "s"};
    if (c.machine_type) {
      options.push_back("--machine-type");
      options.push_back(c.machine_type);
    }
    const auto run = test::run_submit_command(options, sim.url, home.path(), "\n");
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.out.find_first_of(std::string("\x1b\x07\r\x9b", 4)), std::string::npos)
        << run.out;
    const auto lines = test::lines_after_banner(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown_line), lines.end()) << run.out;
  }
}

}  // namespace
}  // namespace quillbarrow
