#pragma once
// The stand-in agent's HTTP side: serves a Scenario on 127.0.0.1, records
// every request as one JSON line and keeps every accepted submission.

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <map>
#include <string>

#include "scenario.hpp"

namespace quillbarrow::agent_sim {

class AgentServer {
 public:
  // A server for `scenario` that appends request lines to `log_file` and
  // writes submissions into `submissions_dir`, each when given.
  AgentServer(Scenario scenario, std::optional<std::filesystem::path> log_file,
              std::optional<std::filesystem::path> submissions_dir);

  // Binds 127.0.0.1:`port` (0 for a free port); returns the port bound, or
  // -1 when binding failed, with errno telling why (EADDRINUSE for a port
  // that another socket listens on).
  int bind(int port);
  // Serves until stop(); returns false when the server could not run.
  bool listen();
  // Ends listen() once it runs; safe from any thread.
  void stop();
  // True while listen() serves.
  bool is_running() const { return server_.is_running(); }
  // Replaces the scenario's reply overrides for the requests that come
  // after; safe from any thread while the server runs.
  void set_overrides(std::map<std::string, ReplyOverride> overrides);

 private:
  struct Reply {
    int status;
    std::string body;
    std::string content_type;
  };

  void dispatch(const httplib::Request& request, httplib::Response& response);
  // Gives `reply` as `fault` says, on the connection of `request`.
  static void give(Reply reply, Fault fault, const httplib::Request& request,
                   httplib::Response& response);
  Reply serve(const std::string& endpoint, const httplib::Request& request);
  void log_request(const httplib::Request& request);
  void keep_submission(const std::string& body);

  // The override of `endpoint`, if the scenario has one.
  std::optional<ReplyOverride> override_of(const std::string& endpoint);

  httplib::Server server_;
  const Scenario scenario_;  // its overrides are not read: overrides_ holds them
  const std::optional<std::filesystem::path> log_file_;
  const std::optional<std::filesystem::path> submissions_dir_;
  std::mutex mutex_;  // guards the files below and the four members after it
  std::map<std::string, ReplyOverride> overrides_;  // by endpoint key
  unsigned submission_count_ = 0;
  unsigned upload_count_ = 0;
  std::map<std::string, Json> kept_statuses_;  // by project name
};

}  // namespace quillbarrow::agent_sim
