#pragma once
// The block of lines of the question on screen, redrawn in place after every
// key and every resize, with the style's colours.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/cli/terminal/raw_mode.hpp"

namespace quillbarrow::cli {

// A run of text in one style text ("#rrggbb", " bold", or "" for none).
struct Segment {
  std::string_view style;
  std::string text;
};
using Segments = std::vector<Segment>;

// One line of a question's block: it wraps at the terminal's width, or,
// when `cut`, takes one row and ends in "…" when it is too wide.
struct Line {
  Segments segments;
  bool cut = false;
};

// The text of `segments` without their styles.
std::string flat_text(const Segments& segments);

// What a question draws: its lines, and where the cursor rests (a line,
// and a column counted from that line's start).
struct Frame {
  std::vector<Line> lines;
  std::size_t cursor_line = 0;
  std::size_t cursor_column = 0;
};

class Canvas {
 public:
  // Draws on `terminal`, which must outlive the canvas, with colours when
  // `colour` is set.
  Canvas(RawModeSession& terminal, bool colour) : terminal_(terminal), colour_(colour) {}

  TerminalSize size() const { return terminal_.size(); }

  // Screen rows that `line` takes at `columns` columns.
  static std::size_t rows_of(const Line& line, std::size_t columns);

  // Replaces the block drawn last by `frame`, laid out for `size`.
  void draw(const Frame& frame, TerminalSize size);

  // Draws `lines` one last time and moves below them.
  void finish(const std::vector<Line>& lines);

  // Writes `text` where the cursor is (a mode change, not a drawing).
  void write(std::string_view text) { terminal_.write(text); }

 private:
  struct Row {
    std::string text;         // with its colours
    std::size_t columns = 0;  // columns it takes
  };

  std::string back_to_block_start(std::size_t columns) const;
  std::vector<Row> layout(const Line& line, std::size_t columns) const;
  std::string render(std::string_view style, std::string_view text) const;

  RawModeSession& terminal_;
  bool colour_;
  // The block drawn last: the columns of each of its rows above the
  // cursor's row, the cursor's column, and the width it was laid out for.
  std::vector<std::size_t> widths_above_cursor_;
  std::size_t cursor_column_ = 0;
  std::size_t drawn_columns_ = 0;
};

}  // namespace quillbarrow::cli
