#include "quillbarrow/cli/terminal/canvas.hpp"

// The canvas redraws the whole question block after every key and every
// resize: it remembers how many screen rows above the cursor the block
// starts, moves back there, clears to the end of the screen and writes the
// block again. That keeps drawing stateless (no diffing) and copes with a
// refusal line that comes and goes.
//
// The terminal never wraps a line itself: every line is broken into rows no
// wider than the terminal (read at every draw), so the rows of the block
// are known exactly. When the terminal got narrower, terminals that rewrap
// their lines (tmux, most graphical ones) have split each row above the
// cursor that is now too wide, so those rows are counted at the new width;
// a terminal that cuts lines instead then loses that many lines above the
// block, which is the lesser harm than fragments of the question left
// behind.

#include <algorithm>
#include <charconv>
#include <utility>

#include "quillbarrow/cli/terminal/terminal_layout.hpp"

namespace quillbarrow::cli {

namespace {

constexpr std::string_view RESET_STYLE = "\x1b[0m";
constexpr std::string_view ERASE_DOWN = "\x1b[J";
constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";  // "…", the end of a cut line

// "#rrggbb" and "bold" of a style text as one SGR sequence; "" when the
// style sets nothing.
std::string sgr_for(std::string_view style) {
  std::string codes;
  auto add = [&](const std::string& code) { codes += (codes.empty() ? "" : ";") + code; };
  while (!style.empty()) {
    std::size_t space = style.find(' ');
    std::string_view word = style.substr(0, space);
    style = space == std::string_view::npos ? std::string_view() : style.substr(space + 1);
    if (word == "bold") {
      add("1");
    } else if (word.size() == 7 && word[0] == '#') {
      unsigned value = 0;
      auto [end, error] = std::from_chars(word.data() + 1, word.data() + 7, value, 16);
      if (error == std::errc() && end == word.data() + 7)
        add("38;2;" + std::to_string(value >> 16) + ";" + std::to_string((value >> 8) & 0xff) +
            ";" + std::to_string(value & 0xff));
    }
  }
  return codes.empty() ? std::string() : "\x1b[" + codes + "m";
}

// `segments` cut to `columns` columns, the last one kept being "…" when
// anything was cut.
Segments cut_to(const Segments& segments, std::size_t columns) {
  if (columns == 0 || columns_of(flat_text(segments)) <= columns) return segments;
  Segments cut;
  std::size_t left = columns - 1;
  for (const Segment& segment : segments) {
    std::string_view piece = first_columns(segment.text, left);
    left -= columns_of(piece);
    if (piece.size() < segment.text.size()) {
      cut.push_back({segment.style, std::string(piece) + std::string(ELLIPSIS)});
      break;
    }
    cut.push_back(segment);
  }
  return cut;
}

}  // namespace

std::string flat_text(const Segments& segments) {
  std::string text;
  for (const Segment& segment : segments) text += segment.text;
  return text;
}

std::size_t Canvas::rows_of(const Line& line, std::size_t columns) {
  return line.cut ? 1 : wrap_rows(flat_text(line.segments), columns).size();
}

void Canvas::draw(const Frame& frame, TerminalSize size) {
  std::string out = back_to_block_start(size.columns);
  std::vector<Row> rows;
  std::size_t cursor_row = 0;
  std::size_t cursor_column = 0;
  for (std::size_t i = 0; i < frame.lines.size(); ++i) {
    std::vector<Row> line_rows = layout(frame.lines[i], size.columns);
    if (i == frame.cursor_line) {
      std::size_t row = 0;
      std::size_t column = frame.cursor_column;
      while (row + 1 < line_rows.size() && column >= line_rows[row].columns) {
        column -= line_rows[row].columns;
        ++row;
      }
      if (column >= size.columns) {  // just past a full last row
        line_rows.insert(line_rows.begin() + static_cast<std::ptrdiff_t>(row) + 1, Row{});
        ++row;
        column = 0;
      }
      cursor_row = rows.size() + row;
      cursor_column = column;
    }
    rows.insert(rows.end(), line_rows.begin(), line_rows.end());
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += rows[i].text;
  }
  if (rows.size() - 1 > cursor_row) out += "\x1b[" + std::to_string(rows.size() - 1 - cursor_row) + "A";
  out += "\r";
  if (cursor_column > 0) out += "\x1b[" + std::to_string(cursor_column) + "C";

  widths_above_cursor_.clear();
  for (std::size_t i = 0; i < cursor_row; ++i) widths_above_cursor_.push_back(rows[i].columns);
  cursor_column_ = cursor_column;
  drawn_columns_ = size.columns;
  terminal_.draw(out, cursor_row);
}

void Canvas::finish(const std::vector<Line>& lines) {
  const std::size_t columns = size().columns;
  std::string out = back_to_block_start(columns);
  for (const Line& line : lines)
    for (const Row& row : layout(line, columns)) out += row.text + "\r\n";
  widths_above_cursor_.clear();
  cursor_column_ = 0;
  terminal_.draw(out, 0);
}

// Moves to the block's first row and clears from there down.
std::string Canvas::back_to_block_start(std::size_t columns) const {
  std::size_t up = widths_above_cursor_.size();
  if (columns < drawn_columns_) {
    // Narrower than at the last draw: count the rows above the cursor as
    // a terminal that rewraps has split them.
    up = cursor_column_ / columns;
    for (std::size_t width : widths_above_cursor_)
      up += std::max<std::size_t>(1, (width + columns - 1) / columns);
  }
  std::string out = "\r";
  if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
  return out + std::string(ERASE_DOWN);
}

// The rows of `line` at `columns` columns, each with its colours.
std::vector<Canvas::Row> Canvas::layout(const Line& line, std::size_t columns) const {
  Segments segments = line.cut ? cut_to(line.segments, columns) : line.segments;
  std::vector<std::size_t> counts = line.cut ? std::vector<std::size_t>{columns_of(flat_text(segments))}
                                             : wrap_rows(flat_text(segments), columns);
  std::vector<Row> rows;
  std::size_t segment = 0;
  std::size_t offset = 0;  // bytes of segments[segment] already placed
  for (std::size_t count : counts) {
    Row row;
    row.columns = count;
    std::size_t left = count;
    while (left > 0 && segment < segments.size()) {
      std::string_view rest = std::string_view(segments[segment].text).substr(offset);
      std::string_view piece = first_columns(rest, left);
      row.text += render(segments[segment].style, piece);
      left -= columns_of(piece);
      offset += piece.size();
      if (offset == segments[segment].text.size()) {
        ++segment;
        offset = 0;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Canvas::render(std::string_view style, std::string_view text) const {
  std::string sgr = colour_ ? sgr_for(style) : std::string();
  if (sgr.empty() || text.empty()) return std::string(text);
  return sgr + std::string(text) + std::string(RESET_STYLE);
}

}  // namespace quillbarrow::cli
