#include "quillbarrow/cli/terminal/terminal_layout.hpp"

#include <algorithm>

namespace quillbarrow::cli {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Rows under which a list keeps no mark rows: one entry is all that fits.
constexpr std::size_t MIN_ROWS_WITH_MARKS = 3;

}  // namespace

ListWindow list_window(std::size_t count, std::size_t pointer, std::size_t previous_top,
                       std::size_t rows) {
  if (count <= rows) return {0, count, false};
  ListWindow window;
  window.marks = rows >= MIN_ROWS_WITH_MARKS;
  window.shown = window.marks ? rows - 2 : 1;
  // After a resize the old top may leave the window short at the end.
  window.top = std::min(previous_top, count - window.shown);
  if (pointer < window.top) window.top = pointer;
  if (pointer >= window.top + window.shown) window.top = pointer - window.shown + 1;
  return window;
}

std::vector<std::size_t> wrap_rows(std::string_view text, std::size_t width) {
  std::vector<bool> spaces;  // one per code point: whether it is a space
  for (char c : text)
    if (!is_continuation(c)) spaces.push_back(c == ' ');
  const std::size_t total = spaces.size();
  if (width == 0 || total <= width) return {total};

  std::vector<std::size_t> rows;
  std::size_t start = 0;
  while (total - start > width) {
    std::size_t end = start + width;
    for (std::size_t after = start + width; after > start + 1; --after) {
      if (spaces[after - 1]) {
        end = after;
        break;
      }
    }
    rows.push_back(end - start);
    start = end;
  }
  rows.push_back(total - start);
  return rows;
}

std::size_t columns_of(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

std::string_view first_columns(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace quillbarrow::cli
