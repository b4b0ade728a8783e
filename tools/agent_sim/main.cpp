// quillbarrow-agent-sim: a stand-in for the transfer agent, for tests and
// demos. It answers the agent's HTTP API on 127.0.0.1 only.
//
//   quillbarrow-agent-sim [--port N] [--scenario FILE] [--log FILE]
//                         [--submissions DIR]
//
// --port N          port to listen on (default 8090); 0 picks a free one.
//                   The port bound is printed alone on the first line of
//                   standard output as soon as the server can take requests.
//                   A port that another socket listens on is refused with
//                   one line on standard error and exit status 1.
// --scenario FILE   what to serve (below); the built-in scenario otherwise.
// --log FILE        appends one JSON line per request received, written
//                   before the reply is sent:
//                   {"method": "POST", "path": "/machines" (as sent, query and
//                   percent-encoding kept), "headers": {name: value, ...},
//                   "body": "the body text"}.
// --submissions DIR keeps the body of every accepted POST /project-submit
//                   (final status 2xx) as DIR/<name>-<n>.json: <name> is
//                   the "name" of its "project_request" with every character
//                   other than ASCII letters, digits, "-" and "_" turned into
//                   "_" (at most 64; "project" when there is none), <n>
//                   counts from 1 and skips files that exist already.
// -h, --help        the usage, the options, the scenario's members, the
//                   endpoints and the faults; exit status 0.
// SIGINT or SIGTERM stops the server; the exit status is then 0.
//
// Scenario file: one JSON object; every member is optional and replaces the
// built-in value of the same name, and an unknown member is refused.
//   "user_info"  object: the "data" of GET /user-info.
//   "products"   array: the catalogue of GET /products.
//   "machines"   array of objects: the "data" of POST /machines, filtered by
//                the request's "category" ("cpu": "gpu" false, "gpu": "gpu"
//                true, anything else: all).
//   "credits"    number: "credits_available" of GET /credits-info.
//   "info"       any JSON: the reply of GET /info.
//   "statuses"   object from project name to any JSON: the 200 reply of
//                GET /project-status/NAME for that name, served even
//                after a submission of the same name.
//   "overrides"  object from endpoint key to a reply record that changes the
//                endpoint's normal reply. Keys: "GET /auth", "POST /auth",
//                "GET /user-info", "GET /products", "POST /machines",
//                "GET /credits-info", "POST /upload", "POST /project-submit",
//                "GET /project-status" (every name), "GET /info".
//                Record: {"status": 100..599, "body": ..., "fault": name};
//                "status" is required unless "fault" is given. "status"
//                replaces the normal status (and, without "body", empties
//                the body); "body" replaces the body: text is sent as
//                text/plain, any other JSON as application/json. Without
//                either, the normal status and body stay. "fault" then
//                gives that reply in a broken way, after the request has
//                been read and logged:
//                  "close"           close the connection, no reply at all;
//                  "reset"           reset the connection (TCP RST), no reply;
//                  "not_json"        the status with an HTML page as body
//                                    (text/html);
//                  "truncated_json"  a whole reply whose body is the first
//                                    half of the body's text;
//                  "cut_body"        headers announcing the whole body, its
//                                    first half, then the connection closes;
//                  "huge_body"       the body followed by spaces up to
//                                    9 MiB in all (still the same JSON to
//                                    a reader that takes it whole), made
//                                    chunk by chunk.
//                Unknown fields and fault names are refused.
//                "close" and "reset" work on the connection's socket, which
//                the HTTP library does not expose: the agent finds it among
//                its descriptors by the local and peer port (Linux only).
//                A submit request is kept only when its reply was whole
//                (no "close", "reset" or "cut_body") and 2xx.
// Normal replies: GET /auth 200 {}; POST /auth 200 {} when the body has
// "Username" and "Password", else 400; GET /user-info 200 {"data": ...};
// GET /products 200 [...]; POST /machines 200 {"data": [...]};
// GET /credits-info 200 {"credits_available": n}; POST /upload 200
// {"ID": "upload-<n>"} for a JSON object body, else 400; POST /project-submit
// 201 {"name": ...} when "project_request" has a text "name", else 400 with
// {"errors": [{"message": ...}]}; GET /project-status/NAME (NAME
// percent-decoded): the scenario's "statuses" entry for NAME, else for a
// project accepted by POST /project-submit since the agent started (kept
// in memory, with or without --submissions; the latest one of a name) 200
// {"name": NAME, "status": "accepted", "jobs": [the "name" of each of its
// jobs, left out when it has none]}, else 404 {"name": NAME, "status":
// "unknown"}; GET /info 200 with "info". Any other request: 404 "Not found".

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_server.hpp"
#include "quillbarrow/text/text.hpp"
#include "scenario.hpp"

namespace {

using quillbarrow::agent_sim::AgentServer;
using quillbarrow::agent_sim::Scenario;

constexpr int DEFAULT_PORT = 8090;
constexpr const char* USAGE =
    "usage: quillbarrow-agent-sim [--port N] [--scenario FILE] [--log FILE]\n"
    "                             [--submissions DIR]\n";

// `items` separated by ", " in lines of at most 78 columns, each indented by
// two spaces and ending with a line end.
std::string wrapped_list(const std::vector<std::string>& items) {
  constexpr std::size_t WIDTH = 78;
  std::string out;
  std::string line = " ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string item = items[i] + (i + 1 < items.size() ? "," : "");
    if (line.size() > 1 && line.size() + 1 + item.size() > WIDTH) {
      out += line + "\n";
      line = " ";
    }
    line += " " + item;
  }
  return out + line + "\n";
}

// What --help prints: the usage, the options, the scenario's members, the
// endpoints an override names and the faults, and the exit statuses.
std::string help_text() {
  using quillbarrow::agent_sim::endpoint_keys;
  using quillbarrow::agent_sim::fault_names;
  using quillbarrow::agent_sim::scenario_members;
  std::string out = USAGE;
  out +=
      "\n"
      "A stand-in for the Tavrin transfer agent, for tests and demos: it answers the\n"
      "agent's HTTP API on 127.0.0.1 from a scenario.\n"
      "\n"
      "options:\n"
      "  -h, --help         show this help and exit\n"
      "  --port N           the port to listen on (default 8090; 0 picks a free one);\n"
      "                     the port bound is the first line of standard output\n"
      "  --scenario FILE    a JSON object whose members replace the built-in\n"
      "                     scenario's (below)\n"
      "  --log FILE         append one JSON line per request received\n"
      "  --submissions DIR  keep each accepted submission as DIR/<name>-<n>.json\n"
      "\n"
      "scenario members (each optional; an unknown one is refused):\n";
  for (const auto& member : scenario_members()) {
    std::string name(member.name);
    name.resize(std::max<std::size_t>(name.size() + 2, 12), ' ');
    out += "  " + name + std::string(member.help) + "\n";
  }
  std::vector<std::string> endpoints = endpoint_keys();
  out += "\noverride endpoints:\n" + wrapped_list(endpoints);
  std::vector<std::string> faults(fault_names().begin(), fault_names().end());
  out += "override faults:\n" + wrapped_list(faults);
  out +=
      "\n"
      "SIGINT or SIGTERM stops it with exit status 0; a bad scenario or a port in use\n"
      "exits 1, a bad command line 2.\n";
  return out;
}

struct Options {
  int port = DEFAULT_PORT;
  std::optional<std::filesystem::path> scenario;
  std::optional<std::filesystem::path> log;
  std::optional<std::filesystem::path> submissions;
};

// The options, or nullopt after writing the reason to standard error.
std::optional<Options> parse_options(const std::vector<std::string>& words) {
  Options options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-h" || word == "--help") {
      std::cout << help_text();
      std::exit(0);
    }
    if (i + 1 == words.size()) {
      std::cerr << USAGE << "error: " << word << " needs a value\n";
      return std::nullopt;
    }
    const std::string& value = words[++i];
    if (word == "--port") {
      const auto port = quillbarrow::parse_int_text(value);
      if (!port || *port < 0 || *port > 65535) {
        std::cerr << USAGE << "error: invalid port " << value << "\n";
        return std::nullopt;
      }
      options.port = static_cast<int>(*port);
    } else if (word == "--scenario") {
      options.scenario = value;
    } else if (word == "--log") {
      options.log = value;
    } else if (word == "--submissions") {
      options.submissions = value;
    } else {
      std::cerr << USAGE << "error: unknown option " << word << "\n";
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return 2;

  Scenario scenario;
  try {
    scenario = options->scenario ? quillbarrow::agent_sim::load_scenario(*options->scenario)
                                 : quillbarrow::agent_sim::default_scenario();
  } catch (const std::exception& error) {
    std::cerr << "quillbarrow-agent-sim: " << error.what() << "\n";
    return 1;
  }
  if (options->submissions && !std::filesystem::is_directory(*options->submissions)) {
    std::cerr << "quillbarrow-agent-sim: no such folder " << options->submissions->string() << "\n";
    return 1;
  }

  // The stop signals are taken by one waiting thread rather than a handler,
  // since stopping the server is not safe inside a signal handler. They are
  // blocked before any thread starts, so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection that a fault broke must fail, not end the agent.
  ::signal(SIGPIPE, SIG_IGN);

  AgentServer server(std::move(scenario), options->log, options->submissions);
  const int port = server.bind(options->port);
  if (port < 0) {
    const int reason = errno;
    std::cerr << "quillbarrow-agent-sim: cannot listen on 127.0.0.1:" << options->port;
    if (reason == EADDRINUSE) {
      std::cerr << ": the port is in use (another agent?); pass --port with another one";
    } else if (reason != 0) {
      std::cerr << ": " << std::strerror(reason);
    }
    std::cerr << "\n";
    return 1;
  }

  std::atomic<bool> done = false;
  std::thread signal_waiter([&] {
    const timespec poll_interval{0, 100'000'000};
    while (!done) {
      if (sigtimedwait(&stop_signals, nullptr, &poll_interval) > 0) {
        // A stop before the serving loop has started would be lost.
        while (!done && !server.is_running()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) server.stop();
        return;
      }
    }
  });
  // The socket listens already, so a reader may connect as soon as it sees
  // the port: the connection waits until the serving loop accepts it.
  std::cout << port << std::endl;
  const bool served = server.listen();
  done = true;
  signal_waiter.join();
  if (!served) {
    std::cerr << "quillbarrow-agent-sim: the server stopped with an error\n";
    return 1;
  }
  return 0;
}
