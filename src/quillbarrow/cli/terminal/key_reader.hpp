#pragma once
// The keys of a terminal in raw mode, read from the bytes it sends: the
// printable characters (whole UTF-8 characters), the control keys the
// questions use and the CSI and SS3 sequences of the arrow and editing keys
// (either form).

#include <string>

#include "quillbarrow/cli/terminal/raw_mode.hpp"

namespace quillbarrow::cli {

enum class KeyKind {
  CHARACTER,
  ENTER,
  BACKSPACE,
  DELETE,
  UP,
  DOWN,
  LEFT,
  RIGHT,
  HOME,
  END,
  PAGE_UP,
  PAGE_DOWN,
  KILL_TO_START,  // Ctrl-U
  KILL_WORD,      // Ctrl-W
  CANCEL,
  RESIZE,  // not a key: the terminal's size changed, the question is drawn again
  OTHER
};

struct Key {
  KeyKind kind;
  std::string text = {};  // for CHARACTER: the typed character (UTF-8)
};

class KeyReader {
 public:
  // Reads from `terminal`, which must outlive the reader.
  explicit KeyReader(RawModeSession& terminal) : terminal_(terminal) {}

  // The next key; CANCEL for Ctrl-C, Ctrl-D, a lone Esc, and at the end of
  // the input or on a read error.
  Key next();

 private:
  Key character(unsigned char lead);
  Key escape_sequence();

  RawModeSession& terminal_;
};

}  // namespace quillbarrow::cli
