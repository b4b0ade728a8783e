#pragma once
// Running the built quillbarrow-cli against an agent for one test: its home
// and data folders in a folder the test gives, the agent's URL set, plain
// mode (standard input is a pipe), and its standard output split into the
// lines after the banner (a failure when it does not begin with it). Needs
// the QB_CLI_BINARY definition that the e2e targets get.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace quillbarrow::test {

// Runs `quillbarrow-cli submit` with `options` against the agent at
// `agent_url`, with HOME, XDG_DATA_HOME, XDG_CONFIG_DIRS, XDG_RUNTIME_DIR and
// XDG_STATE_HOME
// inside `home`
// (no settings file unless the test writes one there) and `stdin_text` as its input.
// `prefix` is put before the program (a wrapper such as setpriv).
inline RunResult run_submit_command(const std::vector<std::string>& options,
                                    const std::string& agent_url,
                                    const std::filesystem::path& home,
                                    const std::string& stdin_text = {},
                                    const std::vector<std::string>& prefix = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  std::vector<std::string> argv = prefix;
  argv.push_back(QB_CLI_BINARY);
  argv.push_back("submit");
  argv.insert(argv.end(), options.begin(), options.end());
  const Environment env = {{"HOME", home.string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_CONFIG_DIRS", (home / "xdg").string()},
                           {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                           {"XDG_STATE_HOME", (home / "state").string()},
                           {"QUILLBARROW_AGENT_URL", agent_url},
                           {"NO_COLOR", "1"}};
  return run_process(argv, stdin_text, env, timeout);
}

// What the tool prints first at every start: an empty line, the box, and
// the empty line that printing it adds.
inline const std::string BANNER =
    "\n"
    "*************** QUILLBARROW CLI ***************\n"
    "*               quillbarrow.com               *\n"
    "*               Version: 0.37.0               *\n"
    "***********************************************\n"
    "\n";

// `text` split at line feeds; a final line feed adds no empty line.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `out` after the banner; a failure when `out` does not begin
// with the banner.
inline std::vector<std::string> lines_after_banner(const std::string& out) {
  if (!out.starts_with(BANNER)) {
    ADD_FAILURE() << "the output does not begin with the banner:\n" << out;
    return split_lines(out);
  }
  return split_lines(out.substr(BANNER.size()));
}

// `err` without the lines a submission prints on standard error beside its
// dialogue, each of its exact form: the asset report, the notes on options
// and folders, the warnings on the product, its versions and the machine
// count, the summary before the confirmation, and the job ids and the
// receipt's path after an acceptance. Whatever else was on standard error stays.
inline std::string without_submission_notes(const std::string& err) {
  static const std::regex NOTE(
      R"((Scene assets: \d+ uploaded, \d+ remapped, \d+ left behind, \d+ missing)"
      R"((, \d+ case differs, \d+ unmapped)?)"
      R"(|Job inputs: \d+ uploaded, \d+ left behind, \d+ missing(, \d+ case differs, \d+ unmapped)?)"
      R"(|Left behind: .+ \(.+\)|Missing: .+ \(not found at .+\)|and \d+ more|Note: .+|Receipt: .+)"
      R"(|Missing: .+ \(.+ matches no file by its tile or frame token; .+\))"
      R"(|Case differs: .+ \(only .+ is there; .+\)|Unmapped: .+ \(a path of another system; .+\))"
      R"(|Versions of .+: .+|warning: --machines .+|warning: .+ does not look like a job file .+)"
      R"(|.+: [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}))");
  std::string kept;
  bool in_summary = false;
  for (const std::string& line : split_lines(err)) {
    if (line == "Submission summary:") {
      in_summary = true;
      continue;
    }
    if (in_summary && line.starts_with("  ")) continue;
    in_summary = false;
    if (!std::regex_match(line, NOTE)) kept += line + "\n";
  }
  return kept;
}

}  // namespace quillbarrow::test
