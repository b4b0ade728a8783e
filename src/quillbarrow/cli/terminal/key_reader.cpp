#include "quillbarrow/cli/terminal/key_reader.hpp"

#include <cstddef>
#include <optional>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

// How long the rest of an escape sequence or of a UTF-8 character may take
// to follow its first byte; a lone Esc is told from a sequence by it.
constexpr int SEQUENCE_WAIT_MS = 50;

// A sequence that never ends is not read without bound.
constexpr std::size_t MAX_SEQUENCE_BYTES = 32;

}  // namespace

Key KeyReader::next() {
  if (terminal_.take_resize()) return {KeyKind::RESIZE};
  std::optional<unsigned char> byte = terminal_.read_byte(-1);
  if (!byte && terminal_.take_resize()) return {KeyKind::RESIZE};
  if (!byte) return {KeyKind::CANCEL};  // end of input or a read error
  switch (*byte) {
    case 0x03:  // Ctrl-C
    case 0x04:  // Ctrl-D
      return {KeyKind::CANCEL};
    case 0x15:
      return {KeyKind::KILL_TO_START};
    case 0x17:
      return {KeyKind::KILL_WORD};
    case '\r':
    case '\n':
      return {KeyKind::ENTER};
    case 0x7f:
    case 0x08:
      return {KeyKind::BACKSPACE};
    case 0x1b:
      return escape_sequence();
    default:
      if (*byte < 0x20) return {KeyKind::OTHER};
      return character(*byte);
  }
}

// The whole UTF-8 character that `lead` begins, so that a character is
// never drawn or edited in part.
Key KeyReader::character(unsigned char lead) {
  std::size_t length = utf8_sequence_length(lead);
  if (length == 0) return {KeyKind::OTHER};
  std::string text(1, static_cast<char>(lead));
  while (text.size() < length) {
    std::optional<unsigned char> next = terminal_.read_byte(SEQUENCE_WAIT_MS);
    if (!next || (*next & 0xC0) != 0x80) return {KeyKind::OTHER};
    text += static_cast<char>(*next);
  }
  return {KeyKind::CHARACTER, text};
}

// A lone ESC (nothing follows within SEQUENCE_WAIT_MS) cancels; CSI and SS3
// sequences name the arrow and editing keys; anything else is ignored.
Key KeyReader::escape_sequence() {
  std::optional<unsigned char> introducer = terminal_.read_byte(SEQUENCE_WAIT_MS);
  if (!introducer) return {KeyKind::CANCEL};
  if (*introducer != '[' && *introducer != 'O') return {KeyKind::OTHER};
  std::string parameters;
  while (true) {
    std::optional<unsigned char> byte = terminal_.read_byte(SEQUENCE_WAIT_MS);
    if (!byte) return {KeyKind::OTHER};
    if (*byte >= 0x40 && *byte <= 0x7e) {
      switch (*byte) {
        case 'A':
          return {KeyKind::UP};
        case 'B':
          return {KeyKind::DOWN};
        case 'C':
          return {KeyKind::RIGHT};
        case 'D':
          return {KeyKind::LEFT};
        case 'H':
          return {KeyKind::HOME};
        case 'F':
          return {KeyKind::END};
        case '~':
          if (parameters == "3") return {KeyKind::DELETE};
          if (parameters == "1" || parameters == "7") return {KeyKind::HOME};
          if (parameters == "4" || parameters == "8") return {KeyKind::END};
          if (parameters == "5") return {KeyKind::PAGE_UP};
          if (parameters == "6") return {KeyKind::PAGE_DOWN};
          return {KeyKind::OTHER};
        default:
          return {KeyKind::OTHER};
      }
    }
    if (parameters.size() >= MAX_SEQUENCE_BYTES) return {KeyKind::OTHER};
    parameters += static_cast<char>(*byte);
  }
}

}  // namespace quillbarrow::cli
