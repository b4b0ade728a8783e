/*
 * Connection opens one non-blocking TCP socket per request: the constructor resolves the host and
 * tries each address in turn, then send_all and receive loop over sendmsg and recv. When the
 * socket would block, both fall back to wait, which polls until the deadline held in waits_ and
 * calls the notice at most once on the way. fd_ is the state they share: connect_to closes the
 * previous attempt's socket before opening the next, and the destructor closes the last one. Every
 * system failure leaves as a RequestFailure marked unreachable.
 */
#include "quillbarrow/agent/socket_posix.hpp"

#include "quillbarrow/agent/request_failure.hpp"
#include "quillbarrow/files/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace quillbarrow {

namespace {

// The agent could not be reached, or the connection broke: `what` and the
// system's text for `error`.
[[noreturn]] void throw_connection_failure(const std::string& what, int error) {
  throw RequestFailure("ConnectionError", what + ": " + errno_text(error), true);
}

} // namespace

Connection::Connection(const Target& target, RequestWaits waits) : waits_(std::move(waits)) {
  // A constructor that throws runs no destructor: the socket of a failed
  // attempt is closed here.
  try {
    connect(target);
  } catch (...) {
    if (fd_ >= 0) ::close(fd_);
    throw;
  }
}

void Connection::connect(const Target& target) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV makes the port a number only, so no service lookup takes place.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  if (resolved != 0) {
    throw RequestFailure("ConnectionError",
                         "cannot resolve host '" + target.host + "': " +
                             (resolved == EAI_SYSTEM ? errno_text(errno) : gai_strerror(resolved)),
                         true);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  // After the loop this holds the error of the last address tried.
  int error = ECONNREFUSED;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    error = connect_to(*address);
    if (error == 0) return;
  }
  throw_connection_failure("cannot connect to " + target.authority, error);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::send_all(std::string_view head, std::string_view body) {
  std::array<iovec, 2> parts = {iovec{const_cast<char*>(head.data()), head.size()},
                                iovec{const_cast<char*>(body.data()), body.size()}};
  // first indexes the first part that still has bytes to send; empty parts are stepped over before
  // each write.
  std::size_t first = 0;
  while (first < parts.size()) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr message{};
    message.msg_iov = &parts[first];
    message.msg_iovlen = parts.size() - first;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE signal.
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw_connection_failure("sending the request failed", errno);
      }
      wait(POLLOUT);
      continue;
    }
    // A partial write is spread over the parts in order. With a 100-byte head, a 50-byte body and
    // 120 bytes sent, the head empties, first becomes 1, and the body keeps 30 bytes starting 20
    // bytes in.
    auto left = static_cast<std::size_t>(sent);
    while (left > 0) {
      const std::size_t taken = std::min(left, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + taken;
      parts[first].iov_len -= taken;
      left -= taken;
      if (parts[first].iov_len == 0) ++first;
    }
  }
}

std::size_t Connection::receive(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    // A result of 0 means the agent closed the connection, and it is passed on as such.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw_connection_failure("reading the reply failed", errno);
    }
    wait(POLLIN);
  }
}

int Connection::connect_to(const addrinfo& address) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 address.ai_protocol);
  if (fd_ < 0) return errno;
  // The request leaves in one write: nothing is held back waiting for an
  // acknowledgement.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd_, address.ai_addr, address.ai_addrlen) == 0) return 0;
  // A non-blocking connect usually reports EINPROGRESS and goes on in the background. Once the
  // socket is writable, SO_ERROR gives its outcome: 0 on success.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  wait(POLLOUT);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void Connection::wait(short events) {
  while (true) {
    const RequestClock::time_point now = RequestClock::now();
    // The deadline is checked on every pass, so returns after EINTR or after the notice cannot
    // stretch the wait past it.
    if (now >= waits_.deadline) throw_timeout();
    RequestClock::time_point until = waits_.deadline;
    if (waits_.notice && waits_.notice_at < until) {
      if (now >= waits_.notice_at) {
        // Told once: the notice is dropped after its call.
        std::function<void()> notice = std::move(waits_.notice);
        waits_.notice = nullptr;
        notice();
        continue;
      }
      until = waits_.notice_at;
    }
    // Rounding up keeps a remaining 0.4 ms from becoming a 0 ms poll that would spin; it is polled
    // as 1 ms. The count is clamped because poll takes an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd entry{fd_, events, 0};
    const int ready = ::poll(&entry, 1,
                             static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                 left.count(), std::numeric_limits<int>::max())));
    // A return of 0 means the poll timed out at `until`; the loop then calls the notice or throws
    // at the deadline.
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR)
      throw_connection_failure("waiting for the agent failed", errno);
  }
}

void Connection::throw_timeout() const {
  std::ostringstream text;
  text << "no complete reply within " << waits_.timeout_seconds << " s";
  throw RequestFailure("Timeout", text.str(), true);
}

} // namespace quillbarrow
