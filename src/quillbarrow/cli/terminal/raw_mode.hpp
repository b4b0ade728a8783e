#pragma once
// A terminal in raw mode for as long as one question is on it: the keys
// come one byte at a time, the question is drawn on the terminal, and the
// terminal is put back as it was on every way out, a signal that ends the
// process included.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace quillbarrow::cli {

struct TerminalSize {
  std::size_t rows;
  std::size_t columns;
};

// Raw mode on `in_fd` for the life of the object, drawing on `out_fd`.
// Ctrl-C arrives as a key. While the session lasts, SIGINT, SIGTERM and
// SIGHUP first erase the block last drawn, then put the saved modes back and
// are re-raised under the handlers that were there before; a resize (SIGWINCH)
// ends a wait for a key. The cursor, which a list hides, is shown again on
// the way out.
class RawModeSession {
 public:
  // Throws std::system_error when `in_fd` is not a terminal whose modes can
  // be read and set.
  RawModeSession(int in_fd, int out_fd);
  RawModeSession(const RawModeSession&) = delete;
  RawModeSession& operator=(const RawModeSession&) = delete;
  ~RawModeSession();

  // The size of the terminal drawn on; 24 by 80 when it does not say.
  TerminalSize size() const;

  // Writes `text` as it is (nothing to erase on a signal changes).
  void write(std::string_view text);

  // Writes `text`, a drawing of the question's block after which the
  // cursor rests `rows_above_cursor` rows below the block's first row; a
  // signal from then on erases from that row down.
  void draw(std::string_view text, std::size_t rows_above_cursor);

  // One byte of input; waits at most `timeout_ms` (forever when negative).
  // Nothing at end of input, on a read error, when the time runs out, or
  // when a resize ended a wait without a time-out.
  std::optional<unsigned char> read_byte(int timeout_ms);

  // Whether the terminal was resized since the last call.
  bool take_resize();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillbarrow::cli
