#pragma once
// A one-connection TCP server on a free port of 127.0.0.1 for replies that
// no HTTP server library would send: it accepts one connection, reads the
// request's header section, then hands the socket to a writer that sends
// whatever it likes. It stops by itself after `lifetime` and when
// destroyed; the writer should poll `stopping()` between writes.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace quillbarrow::test {

class RawServer {
 public:
  // Writes to the connected socket; returns when done or when a write fails.
  using Writer = std::function<void(RawServer& server, int socket)>;

  explicit RawServer(Writer writer,
                     std::chrono::milliseconds lifetime = std::chrono::seconds(20))
      : deadline_(std::chrono::steady_clock::now() + lifetime) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, writer = std::move(writer)] { serve(writer); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool stopping() const { return stop_ || std::chrono::steady_clock::now() >= deadline_; }
  // Bytes the writer sent, counted by send_all.
  std::size_t bytes_sent() const { return sent_; }

  // Sends all of `data`; false when the peer has gone or the server stops.
  bool send_all(int socket, std::string_view data) {
    while (!data.empty()) {
      if (stopping()) return false;
      pollfd ready{socket, POLLOUT, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t written = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
      if (written <= 0) return false;
      sent_ += static_cast<std::size_t>(written);
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  void serve(const Writer& writer) {
    int connection = -1;
    while (connection < 0 && !stopping()) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) > 0) {
        connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stopping()) {
      pollfd ready{connection, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    writer(*this, connection);
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

}  // namespace quillbarrow::test
