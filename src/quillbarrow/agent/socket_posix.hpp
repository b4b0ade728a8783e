#pragma once
// One TCP connection to the agent, made for one request and closed after
// its reply: the only place where the transport calls the system. The
// socket never blocks; every wait polls it until the request's deadline.

#include "quillbarrow/agent/url.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

struct addrinfo;

namespace quillbarrow {

using RequestClock = std::chrono::steady_clock;

// How long the waits of one request may last, and whom to tell when they
// last long.
struct RequestWaits {
  RequestClock::time_point deadline;
  double timeout_seconds; // the bound that `deadline` stands for, named in the time-out's text
  // `notice` is called once, from inside a wait, when that wait passes
  // `notice_at`; the wait then goes on. None when empty.
  RequestClock::time_point notice_at;
  std::function<void()> notice;
};

class Connection {
public:
  // Connects to `target` (each address its host resolves to, in turn).
  // Throws RequestFailure: "ConnectionError" when no address takes the
  // connection, "Timeout" at the deadline of `waits`.
  Connection(const Target& target, RequestWaits waits);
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
  // Waits until the socket is ready for `events`; tells of a long wait at
  // its notice point, throws at the deadline.
  void wait(short events);
  [[noreturn]] void throw_timeout() const;

  int fd_ = -1;
  RequestWaits waits_;
};

} // namespace quillbarrow
