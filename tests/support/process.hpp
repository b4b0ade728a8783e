#pragma once
// Running other programs from tests: run_process runs one to its end with
// standard input given and both outputs captured; ChildProcess keeps one
// running (a server) and reads lines of its standard output.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace quillbarrow::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// How a run ended: the exit status (128 + signal number when a signal ended
// it), everything written to standard output and standard error, and whether
// the time-out ran out (the child was then killed).
struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// This process's environment as "NAME=value" texts, with `extra_env` added
// (each replacing a variable of the same name).
inline std::vector<std::string> environment_texts(const Environment& extra_env) {
  std::vector<std::string> texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : extra_env) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) texts.push_back(text);
  }
  for (const auto& [name, value] : extra_env) texts.push_back(name + "=" + value);
  return texts;
}

// Pointers to `texts` followed by a null pointer, as exec takes them; valid
// while `texts` lives unchanged.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

namespace process_detail {

// The exit status of a waited-for child in the form RunResult gives.
inline int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

inline void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Starts argv[0] (searched on PATH when it has no "/") with this process's
// environment plus `extra_env` (each replacing a variable of the same name),
// in `cwd` when not empty. `child_fds` are the descriptors the child gets as
// 0, 1 and 2 (-1: keep this process's); it inherits no other descriptor.
// With a `terminal` path, the child runs in a session of its own, opens that
// terminal as 0 (so it becomes the session's controlling terminal) and
// `child_fds` may name 0 to copy it. Returns the child's id, or -1 when the
// program could not be run (not found, not runnable, no such folder).
// Throws std::runtime_error when no process can be made.
//
// posix_spawn rather than fork: the child shares this process's memory until
// it runs the program, so nothing of a large sanitized test process is
// copied, and nothing runs in the child that is unsafe beside the test's
// other threads (the stand-in agent's).
inline pid_t spawn(const std::vector<std::string>& argv, const Environment& extra_env,
                   const std::filesystem::path& cwd, const int child_fds[3],
                   const std::string& terminal = {}) {
  if (argv.empty()) throw std::invalid_argument("spawn: empty argv");
  std::vector<std::string> env_texts = environment_texts(extra_env);
  std::vector<char*> envp = c_strings(env_texts);
  std::vector<std::string> arg_texts = argv;
  std::vector<char*> args = c_strings(arg_texts);
  const std::string cwd_text = cwd.string();

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (::posix_spawnattr_init(&attributes) != 0) throw std::runtime_error("posix_spawn failed");
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    ::posix_spawnattr_destroy(&attributes);
    throw std::runtime_error("posix_spawn failed");
  }
  if (!terminal.empty()) {
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0);
  }
  for (int target = 0; target < 3; ++target) {
    if (child_fds[target] >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, child_fds[target], target);
    }
  }
  if (!cwd_text.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd_text.c_str());
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int error =
      ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error == EAGAIN || error == ENOMEM) {
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(error));
  }
  return error == 0 ? pid : -1;
}

}  // namespace process_detail

// Runs `argv` to its end, feeding `stdin_text` and collecting both outputs;
// kills it with SIGKILL when `timeout` runs out. `extra_env` is added to
// (or replaces part of) this process's environment; `cwd` is the child's
// working folder when not empty. A program that cannot be started ends with
// status 127.
inline RunResult run_process(std::vector<std::string> argv, std::string stdin_text = {},
                             Environment extra_env = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(60),
                             const std::filesystem::path& cwd = {}) {
  using process_detail::make_pipe;
  // A child that stops reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  const int child_fds[3] = {in[0], out[1], err[1]};
  const pid_t pid = process_detail::spawn(argv, extra_env, cwd, child_fds);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    RunResult result;
    result.exit_status = 127;  // as a shell reports a program it cannot run
    return result;
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  RunResult result;
  std::size_t written = 0;
  int stdin_fd = in[1];
  if (stdin_text.empty()) {
    ::close(stdin_fd);
    stdin_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !result.timed_out) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    }
    pollfd fds[3] = {{stdin_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const int wait_ms =
        result.timed_out ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000));
    if (::poll(fds, 3, std::max(wait_ms, 0)) < 0 && errno != EINTR) break;
    if (stdin_fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(stdin_fd, stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = stdin_text.size();
      if (written == stdin_text.size()) {
        ::close(stdin_fd);
        stdin_fd = -1;
      }
    }
    const auto drain = [](int& fd, short revents, std::string& sink) {
      if (fd < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(out_fd, fds[1].revents, result.out);
    drain(err_fd, fds[2].revents, result.err);
  }
  if (stdin_fd >= 0) ::close(stdin_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_status = process_detail::exit_status_of(status);
  return result;
}

// A program left running: its standard output is a pipe read by read_line,
// standard input is /dev/null and standard error is this process's. The
// destructor kills it (SIGKILL) if it still runs.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const Environment& extra_env = {}) {
    int out[2];
    process_detail::make_pipe(out);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int child_fds[3] = {null_fd, out[1], -1};
    try {
      pid_ = process_detail::spawn(argv, extra_env, {}, child_fds);
    } catch (...) {
      ::close(out[0]);
      ::close(out[1]);
      ::close(null_fd);
      throw;
    }
    ::close(out[1]);
    ::close(null_fd);
    if (pid_ < 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + argv.front());
    }
    out_fd_ = out[0];
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output without its line end. Throws
  // std::runtime_error when the output ends or `timeout` runs out first.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("read_line: time-out");
      pollfd fd{out_fd_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
      if (n == 0) throw std::runtime_error("read_line: the output ended");
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends `signal` and waits for the end; after `timeout` the child is
  // killed. Returns the exit status as RunResult gives it.
  int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (pid_ <= 0) throw std::logic_error("stop: the process has ended already");
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return process_detail::exit_status_of(status);
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

}  // namespace quillbarrow::test
