#pragma once
// An in-process HTTP server on a free port of 127.0.0.1 that records every
// request and answers each "METHOD /path" with a reply set by the test
// (404 with an empty body when none is set). It stops when destroyed.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillbarrow::test {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the path as sent, percent-encoding kept
  httplib::Headers headers;
  std::string body;
};

// A reply the server gives.
struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waited before answering
};

// A port of 127.0.0.1 on which nothing listens: bound once to learn a free
// number, then closed.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class TestServer {
 public:
  TestServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      CannedReply reply{404, "", "text/plain"};
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.target, req.headers, req.body});
        const auto found = replies_.find(req.method + " " + req.path);
        if (found != replies_.end()) reply = found->second;
      }
      std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type.c_str());
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the listening loop has started would be lost.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers `method` (upper case) on `path` (decoded) with `reply` from now on.
  void reply(const std::string& method, const std::string& path, CannedReply reply) {
    const std::lock_guard lock(mutex_);
    replies_[method + " " + path] = std::move(reply);
  }
  // Every request received so far, oldest first.
  std::vector<RecordedRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // "METHOD target" of every request received so far, oldest first.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : requests()) lines.push_back(request.method + " " + request.target);
    return lines;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, CannedReply> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quillbarrow::test
