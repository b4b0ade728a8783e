#pragma once
// The arithmetic of drawing a question on a terminal, apart from the
// terminal itself: which entries of a long list are in view, and how a line
// of text breaks into screen rows. A column is one code point here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::cli {

// The entries of a list that are drawn: `shown` entries from `top`. With
// `marks`, one row above and one below the entries are kept for the marks
// that say how many entries are out of view on that side.
struct ListWindow {
  std::size_t top = 0;
  std::size_t shown = 0;
  bool marks = false;

  bool operator==(const ListWindow&) const = default;
};

// The window over `count` entries (at least one) in at most `rows` screen
// rows that holds entry `pointer`, moved as little as possible from the
// window that began at `previous_top`. All entries when they fit, without
// marks; else rows - 2 entries between the two mark rows; below three rows,
// one entry without marks (the only case that takes more rows than given,
// when `rows` is 0).
ListWindow list_window(std::size_t count, std::size_t pointer, std::size_t previous_top,
                       std::size_t rows);

// The columns of each screen row that `text` fills at `width` columns a row:
// a row breaks after its last space when it has one past its first column,
// else at the width; no column is dropped, so the counts add up to the
// text's columns. An empty text, or a width of 0 (unknown), gives one row.
std::vector<std::size_t> wrap_rows(std::string_view text, std::size_t width);

// Columns that `text` takes (one per code point).
std::size_t columns_of(std::string_view text);

// The first `count` code points of `text` (all of it when it has fewer).
std::string_view first_columns(std::string_view text, std::size_t count);

}  // namespace quillbarrow::cli
