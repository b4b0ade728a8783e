#pragma once
// A small model of a terminal screen, enough to replay what the tool draws:
// printable UTF-8 (one column per code point) with automatic margins and the
// pending wrap of the last column, CR, LF with scrolling into a scrollback,
// and the CSI sequences A, B, C, D, J, K, m and ?25h/l. Any other escape
// sequence is recorded in unknown(), so a test sees the tool write
// something the model does not know. A resize cuts or pads the rows, as
// xterm does. Clearing from the screen's top-left corner clears the whole
// screen, and a terminal that keeps a scrollback (tmux, VTE) first scrolls
// the screen's lines into it, as the model does: a redraw that starts from
// that corner leaves a copy of the screen behind.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::test {

class ScreenModel {
 public:
  ScreenModel(std::size_t rows, std::size_t columns)
      : rows_(rows), columns_(columns), grid_(rows, blank_row()) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) feed_byte(static_cast<unsigned char>(c));
  }

  // The terminal takes a new size; the cursor's row stays on the screen.
  void resize(std::size_t rows, std::size_t columns) {
    for (auto& row : grid_) row.resize(columns, " ");
    columns_ = columns;
    while (row_ >= rows) scroll_up();
    grid_.resize(rows, blank_row());
    rows_ = rows;
    column_ = std::min(column_, columns_ - 1);
    pending_wrap_ = false;
  }

  // The screen's rows, trailing blanks dropped.
  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const auto& row : grid_) texts.push_back(text_of(row));
    return texts;
  }
  // Rows scrolled off the top, oldest first, trailing blanks dropped.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // Escape sequences the model does not know.
  const std::vector<std::string>& unknown() const { return unknown_; }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  using Row = std::vector<std::string>;  // one code point per column

  Row blank_row() const { return Row(columns_, " "); }

  static std::string text_of(const Row& row) {
    std::string text;
    for (const auto& cell : row) text += cell;
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  void scroll_up() {
    scrollback_.push_back(text_of(grid_.front()));
    grid_.erase(grid_.begin());
    grid_.push_back(blank_row());
    if (row_ > 0) --row_;
  }

  // The rows down to the last one that is not blank, into the scrollback.
  void scroll_screen_into_scrollback() {
    std::size_t used = rows_;
    while (used > 0 && text_of(grid_[used - 1]).empty()) --used;
    for (std::size_t r = 0; r < used; ++r) scrollback_.push_back(text_of(grid_[r]));
  }

  void line_feed() {
    if (row_ + 1 == rows_) {
      scroll_up();
      row_ = rows_ - 1;
    } else {
      ++row_;
    }
  }

  void put(const std::string& cell) {
    if (pending_wrap_) {
      column_ = 0;
      line_feed();
      pending_wrap_ = false;
    }
    grid_[row_][column_] = cell;
    if (column_ + 1 == columns_)
      pending_wrap_ = true;
    else
      ++column_;
  }

  void feed_byte(unsigned char byte) {
    if (state_ == State::ESCAPE) {
      if (byte == '[') {
        state_ = State::CSI;
        sequence_.clear();
      } else {
        unknown_.push_back(std::string("\x1b") + char(byte));
        state_ = State::TEXT;
      }
      return;
    }
    if (state_ == State::CSI) {
      if (byte >= 0x40 && byte <= 0x7e) {
        csi(sequence_, char(byte));
        state_ = State::TEXT;
      } else {
        sequence_ += char(byte);
      }
      return;
    }
    if (!partial_.empty() || byte >= 0x80) {
      partial_ += char(byte);
      const auto lead = static_cast<unsigned char>(partial_[0]);
      const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (partial_.size() == want) {
        put(partial_);
        partial_.clear();
      }
      return;
    }
    switch (byte) {
      case 0x1b:
        state_ = State::ESCAPE;
        break;
      case '\r':
        column_ = 0;
        pending_wrap_ = false;
        break;
      case '\n':
        line_feed();
        pending_wrap_ = false;
        break;
      default:
        if (byte >= 0x20) put(std::string(1, char(byte)));
    }
  }

  void csi(const std::string& parameters, char final) {
    const bool is_private = !parameters.empty() && parameters[0] == '?';
    const std::size_t n = parameters.empty() || is_private ? 1 : std::stoul(parameters);
    pending_wrap_ = pending_wrap_ && final == 'm';
    switch (final) {
      case 'A':
        row_ -= std::min(row_, n);
        break;
      case 'B':
        row_ = std::min(rows_ - 1, row_ + n);
        break;
      case 'C':
        column_ = std::min(columns_ - 1, column_ + n);
        break;
      case 'D':
        column_ -= std::min(column_, n);
        break;
      case 'J':
        if (!parameters.empty()) unknown_.push_back("CSI " + parameters + "J");
        if (row_ == 0 && column_ == 0) scroll_screen_into_scrollback();
        for (std::size_t c = column_; c < columns_; ++c) grid_[row_][c] = " ";
        for (std::size_t r = row_ + 1; r < rows_; ++r) grid_[r] = blank_row();
        break;
      case 'K':
        for (std::size_t c = column_; c < columns_; ++c) grid_[row_][c] = " ";
        break;
      case 'm':
        break;
      case 'h':
      case 'l':
        if (parameters == "?25")
          cursor_visible_ = final == 'h';
        else
          unknown_.push_back("CSI " + parameters + final);
        break;
      default:
        unknown_.push_back("CSI " + parameters + final);
    }
  }

  enum class State { TEXT, ESCAPE, CSI };

  std::size_t rows_;
  std::size_t columns_;
  std::vector<Row> grid_;
  std::vector<std::string> scrollback_;
  std::vector<std::string> unknown_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool pending_wrap_ = false;
  bool cursor_visible_ = true;
  State state_ = State::TEXT;
  std::string sequence_;
  std::string partial_;
};

}  // namespace quillbarrow::test
