#pragma once
// One TCP connection to the agent, made for one request and closed after
// its reply: the only place where the transport calls the system. The
// socket never blocks; every wait polls it until the request's deadline.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "quillbarrow/agent/url.hpp"

struct addrinfo;

namespace quillbarrow {

using RequestClock = std::chrono::steady_clock;

class Connection {
 public:
  // Connects to `target` (each address its host resolves to, in turn).
  // Throws RequestFailure: "ConnectionError" when no address takes the
  // connection, "Timeout" at `deadline` (`timeout_seconds` after the
  // request began, named in the text).
  Connection(const Target& target, RequestClock::time_point deadline, double timeout_seconds);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends every byte of `head`, then of `body`, in as few writes as the
  // socket takes. Throws RequestFailure as the constructor.
  void send_all(std::string_view head, std::string_view body);

  // Reads what has arrived into `buffer`, waiting for it; 0 when the agent
  // has closed the connection. Throws RequestFailure as the constructor.
  std::size_t receive(char* buffer, std::size_t size);

 private:
  // Connects to the first address of `target` that takes the connection.
  void connect(const Target& target);
  // Connects a new socket to `address`: 0, or the errno of the failure.
  int connect_to(const addrinfo& address);
  // Waits until the socket is ready for `events`; throws at the deadline.
  void wait(short events);
  [[noreturn]] void throw_timeout() const;

  int fd_ = -1;
  RequestClock::time_point deadline_;
  double timeout_seconds_;
};

}  // namespace quillbarrow
