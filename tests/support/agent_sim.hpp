#pragma once
// The stand-in agent for one test, on a free port with its own scenario,
// request log and submissions folder in a fresh temp folder. AgentSim serves
// on a thread of the test's own process, a real HTTP server on 127.0.0.1;
// AgentSimProcess is the built agent program, for the tests of the program
// itself (needs the QB_AGENT_SIM_BINARY definition that the e2e targets get).
// Both stop when the object goes away.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent_sim/agent_server.hpp"
#include "agent_sim/scenario.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::test {

// What both forms of the agent have: a temp folder with the request log and
// the submissions folder, readers for both, and the address served.
class AgentFiles {
 public:
  AgentFiles() { std::filesystem::create_directory(submissions_dir); }

  // Every request line logged so far from the `first`-th on (counting from
  // 0), oldest first.
  std::vector<Json> log_lines(std::size_t first = 0) const {
    std::vector<Json> lines;
    std::ifstream in(log_file);
    std::size_t index = 0;
    for (std::string line; std::getline(in, line); ++index) {
      if (index >= first) lines.push_back(Json::parse(line));
    }
    return lines;
  }
  // How many request lines are logged so far.
  std::size_t log_line_count() const {
    std::ifstream in(log_file);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>(), '\n'));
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

 protected:
  TempDir dir_;  // first: the members below live in it

 public:
  const std::filesystem::path log_file = dir_ / "requests.jsonl";
  const std::filesystem::path submissions_dir = dir_ / "submissions";
  int port = 0;
  std::string url;  // "http://127.0.0.1:PORT"
};

class AgentSim : public AgentFiles {
 public:
  // Serves `scenario` (a scenario document; null for the built-in one) from
  // a thread of this process. Throws std::runtime_error when the scenario is
  // refused or the server cannot listen.
  explicit AgentSim(const Json& scenario = nullptr)
      : server_(scenario_of(scenario), log_file, submissions_dir) {
    // A fault that breaks a connection makes the server's next write fail;
    // that must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    port = server_.bind(0);
    if (port < 0) throw std::runtime_error("the stand-in agent cannot listen on 127.0.0.1");
    url = "http://127.0.0.1:" + std::to_string(port);
    // The socket listens already: a request made before the serving loop
    // starts waits for it.
    thread_ = std::thread([this] {
      served_ = server_.listen();
      ended_ = true;
    });
  }
  ~AgentSim() {
    if (thread_.joinable()) stop();
  }
  AgentSim(const AgentSim&) = delete;
  AgentSim& operator=(const AgentSim&) = delete;

  // Replaces the scenario's "overrides" (a document as in a scenario) for
  // the requests that come after. Throws std::invalid_argument as a refused
  // scenario does.
  void set_overrides(const Json& overrides) {
    server_.set_overrides(agent_sim::scenario_from_json(Json{{"overrides", overrides}}).overrides);
  }

  // Stops serving and waits for the serving thread; returns 0 for a clean
  // stop, as the agent program's exit status would be.
  int stop() {
    // A stop before the serving loop has started would be lost.
    while (!ended_ && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
    thread_.join();
    return served_ ? 0 : 1;
  }

 private:
  static agent_sim::Scenario scenario_of(const Json& scenario) {
    if (scenario.is_null()) return agent_sim::default_scenario();
    try {
      return agent_sim::scenario_from_json(scenario);
    } catch (const std::exception& error) {
      throw std::runtime_error(std::string("the stand-in agent refused its scenario: ") +
                               error.what());
    }
  }

  agent_sim::AgentServer server_;
  std::thread thread_;
  std::atomic<bool> served_ = false;
  std::atomic<bool> ended_ = false;
};

class AgentSimProcess : public AgentFiles {
 public:
  // Starts the built agent with `scenario` (a scenario document; null for
  // the built-in one) and waits until it takes requests. Throws
  // std::runtime_error when it does not start.
  explicit AgentSimProcess(const Json& scenario = nullptr) : process_(arguments(scenario)) {
    port = std::stoi(process_.read_line());
    url = "http://127.0.0.1:" + std::to_string(port);
  }
  ~AgentSimProcess() {
    if (running_) process_.stop();
  }
  AgentSimProcess(const AgentSimProcess&) = delete;
  AgentSimProcess& operator=(const AgentSimProcess&) = delete;

  // Sends SIGTERM and waits; returns the exit status (0 for a clean stop).
  int stop() {
    running_ = false;
    return process_.stop(SIGTERM);
  }

 private:
  std::vector<std::string> arguments(const Json& scenario) const {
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

  ChildProcess process_;
  bool running_ = true;
};

}  // namespace quillbarrow::test
