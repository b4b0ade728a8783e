#pragma once
// The built stand-in agent, started for one test on a free port with its own
// scenario, request log and submissions folder in a fresh temp folder, and
// stopped (SIGTERM, then waited for) when the object goes away. Needs the
// QB_AGENT_SIM_BINARY definition that the e2e targets get.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillbarrow/json_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::test {

class AgentSim {
 public:
  // Starts the stand-in agent with `scenario` (a scenario document; null for
  // the built-in one) and waits until it takes requests. Throws
  // std::runtime_error when it does not start.
  explicit AgentSim(const Json& scenario = nullptr)
      : log_file(dir_ / "requests.jsonl"),
        submissions_dir(dir_ / "submissions"),
        process_(arguments(scenario)) {
    const std::string line = process_.read_line();
    port = std::stoi(line);
    url = "http://127.0.0.1:" + std::to_string(port);
  }
  ~AgentSim() {
    if (running_) process_.stop();
  }
  AgentSim(const AgentSim&) = delete;
  AgentSim& operator=(const AgentSim&) = delete;

  // Every request line logged so far, oldest first.
  std::vector<Json> log_lines() const {
    std::vector<Json> lines;
    std::ifstream in(log_file);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  // The kept submission files, by name.
  std::vector<std::filesystem::path> submissions() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(submissions_dir)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  // Sends SIGTERM and waits; returns the exit status (0 for a clean stop).
  int stop() {
    running_ = false;
    return process_.stop(SIGTERM);
  }

 private:
  std::vector<std::string> arguments(const Json& scenario) {
    std::filesystem::create_directory(submissions_dir);
    std::vector<std::string> argv = {
        QB_AGENT_SIM_BINARY,     "--port", "0", "--log", log_file.string(), "--submissions",
        submissions_dir.string()};
    if (!scenario.is_null()) {
      const std::filesystem::path file = dir_ / "scenario.json";
      std::ofstream(file) << scenario.dump();
      argv.push_back("--scenario");
      argv.push_back(file.string());
    }
    return argv;
  }

  TempDir dir_;  // first: the members below live in it

 public:
  std::filesystem::path log_file;
  std::filesystem::path submissions_dir;
  int port = 0;
  std::string url;  // "http://127.0.0.1:PORT"

 private:
  ChildProcess process_;
  bool running_ = true;
};

}  // namespace quillbarrow::test
