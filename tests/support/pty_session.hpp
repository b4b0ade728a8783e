#pragma once
// The built tool on a new pseudo-terminal of a set size, driven like a
// user at a terminal would: wait for a text, type keys, resize the
// terminal, send a signal; everything the tool writes on the terminal is
// kept and replayed on a ScreenModel of the same size. Standard output can
// instead go to a pipe (as `tool | tee log` does), kept apart.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/screen_model.hpp"

namespace quillbarrow::test {

class PtySession {
 public:
  // Starts `argv` with `environment` added to this process's on a terminal
  // of `rows` by `columns`; with `pipe_stdout`, its standard output is a
  // pipe. Fails the test when it cannot start.
  PtySession(std::vector<std::string> argv, const Environment& environment, unsigned short rows,
             unsigned short columns, bool pipe_stdout = false)
      : screen_(rows, columns) {
    int out[2] = {-1, -1};
    if (pipe_stdout) process_detail::make_pipe(out);
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    int terminal = -1;
    char terminal_name[256] = {};
    if (::openpty(&master_, &terminal, terminal_name, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      for (int fd : out) {
        if (fd >= 0) ::close(fd);
      }
      return;
    }
    // The tool gets the terminal as its controlling terminal on 0 and 2,
    // and on 1 unless that is the pipe.
    const int child_fds[3] = {-1, pipe_stdout ? out[1] : STDIN_FILENO, STDIN_FILENO};
    child_ = process_detail::spawn(argv, environment, {}, child_fds, terminal_name);
    ::close(terminal);
    if (pipe_stdout) {
      ::close(out[1]);
      piped_fd_ = out[0];
    }
    if (child_ < 0) ADD_FAILURE() << "cannot start " << argv.front();
  }
  ~PtySession() {
    if (child_ > 0 && !ended_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (piped_fd_ >= 0) ::close(piped_fd_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until the terminal's output (or the pipe's, with `on_pipe`) holds
  // `text` after what the last wait found, then until the tool waits for
  // input (settle), so a drawing is read whole and keys typed next reach the
  // question. False (and a failure) when the output ends or 60 seconds pass
  // first.
  bool wait_for(const std::string& text, bool on_pipe = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t& from = on_pipe ? piped_from_ : terminal_from_;
    while (true) {
      const std::string& output = on_pipe ? piped_ : terminal_;
      const std::size_t at = output.find(text, from);
      if (at != std::string::npos) {
        from = at + text.size();
        settle();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || !read_some(1000)) {
        if (std::chrono::steady_clock::now() <= deadline && !open()) {
          ADD_FAILURE() << "the output ended before \"" << text << "\":\n" << terminal_;
          return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "no \"" << text << "\" within 60 s:\n" << terminal_;
          return false;
        }
      }
    }
  }

  void type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      ADD_FAILURE() << "cannot type on the terminal";
  }

  // Gives the terminal a new size (the tool gets SIGWINCH) and the model
  // too, at this point of the output.
  void resize(unsigned short rows, unsigned short columns) {
    settle();
    screen_.resize(rows, columns);
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "cannot resize the terminal";
  }

  void signal(int signal_number) { ::kill(child_, signal_number); }

  // Reads to the end of the output and waits for the tool to end; returns
  // its wait status.
  int finish() {
    while (open()) read_some(60000);
    int status = 0;
    ::waitpid(child_, &status, 0);
    ended_ = true;
    return status;
  }

  // The terminal's modes now.
  termios modes() const {
    termios modes{};
    ::tcgetattr(master_, &modes);
    return modes;
  }

  const ScreenModel& screen() const { return screen_; }
  const std::string& terminal_output() const { return terminal_; }
  const std::string& piped_output() const { return piped_; }

 private:
  bool open() const { return master_open_ || piped_fd_ >= 0; }

  // Whether the tool waits for input on its terminal (a key in raw mode:
  // ppoll; a line otherwise: a read of descriptor 0) or has ended, as its
  // /proc entries show. Keys typed before it waits could reach it in the
  // terminal's normal mode, where Ctrl-C is a signal.
  bool tool_waits_for_input() const {
    if (child_ <= 0 || ended_) return true;
    const std::string proc = "/proc/" + std::to_string(child_);
    std::string stat;
    if (!std::getline(std::ifstream(proc + "/stat"), stat)) return true;
    // "pid (name) state ...": the name may hold anything, so the state is
    // the first field after the last ")".
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return true;
    const char state = stat[name_end + 2];
    if (state == 'Z' || state == 'X') return true;
    if (state != 'S') return false;
    // "number first-argument ...": the system call it is blocked in.
    std::string number, first_argument;
    std::ifstream(proc + "/syscall") >> number >> first_argument;
    return number == std::to_string(SYS_ppoll) ||
           (number == std::to_string(SYS_read) && first_argument == "0x0");
  }

  // Reads until the tool waits for input and everything it wrote before is
  // read, or 60 seconds pass. What the tool writes passes through a kernel
  // buffer on its way to this end; polling the terminal with nothing to
  // read pushes that buffer through first, so once the tool waits, a poll
  // that finds nothing means there is nothing more.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open() && std::chrono::steady_clock::now() < deadline) {
      const bool waiting = tool_waits_for_input();
      if (!read_some(waiting ? 0 : 1) && waiting) return;
    }
  }

  // Reads what is there within `timeout_ms`; false when nothing came.
  bool read_some(int timeout_ms) {
    pollfd fds[2] = {{master_open_ ? master_ : -1, POLLIN, 0}, {piped_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready <= 0) return false;
    char buffer[4096];
    bool got_any = false;
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) {
        terminal_.append(buffer, static_cast<std::size_t>(got));
        screen_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        got_any = true;
      } else {
        master_open_ = false;  // EIO once the tool has closed its side
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t got = ::read(piped_fd_, buffer, sizeof buffer);
      if (got > 0) {
        piped_.append(buffer, static_cast<std::size_t>(got));
        got_any = true;
      } else {
        ::close(piped_fd_);
        piped_fd_ = -1;
      }
    }
    return got_any || open();
  }

  ScreenModel screen_;
  pid_t child_ = -1;
  int master_ = -1;
  bool master_open_ = true;
  int piped_fd_ = -1;
  bool ended_ = false;
  std::string terminal_;
  std::string piped_;
  std::size_t terminal_from_ = 0;
  std::size_t piped_from_ = 0;
};

}  // namespace quillbarrow::test
