/*
 * Checks three layout helpers for the interactive terminal prompter. `list_window` picks which
 * slice of a list fits the terminal rows, and whether the marks above and below it are drawn.
 * `wrap_rows` splits a line of text into rows and gives the column count of each row. `columns_of`
 * and `first_columns` count and cut text by code point rather than by byte. Each table row names
 * its case, so a failure reports which rule broke.
 */
#include "quillbarrow/cli/terminal/terminal_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbarrow::cli {
namespace {

// The expected window reads as first entry, entries shown, marks drawn. When the list does not
// fit, the marks take two rows, so 11 rows show 9 entries. If the pointer leaves the old window,
// the window slides only until the pointer sits on its edge. For example, pointer 12 with old top
// 3 gives 12 - 9 + 1 = 4. The top is also clamped so that no rows stay empty at the end. With 20
// rows there are 18 entries in view, so the top becomes 30 - 18 = 12. Below three rows the marks
// are dropped, and even zero rows still show the pointer's entry.
TEST(ListWindow, KeepsThePointerInViewMovingAsLittleAsPossible) {
  struct Case {
    const char* what;
    std::size_t count, pointer, previous_top, rows;
    ListWindow expected;
  };
  const Case cases[] = {
      {"all fit", 5, 4, 0, 5, {0, 5, false}},
      {"all fit, room to spare", 3, 0, 0, 40, {0, 3, false}},
      {"one too many: marks take two rows", 6, 0, 0, 5, {0, 3, true}},
      {"pointer inside stays put", 30, 5, 3, 11, {3, 9, true}},
      {"pointer below: last row of the window", 30, 12, 3, 11, {4, 9, true}},
      {"pointer above: first row of the window", 30, 2, 3, 11, {2, 9, true}},
      {"wrapped round to the last entry", 30, 29, 0, 11, {21, 9, true}},
      {"wrapped round to the first entry", 30, 0, 21, 11, {0, 9, true}},
      {"taller terminal after a resize: no gap at the end", 30, 29, 21, 20, {12, 18, true}},
      {"three rows: one entry between the marks", 30, 7, 0, 3, {7, 1, true}},
      {"two rows: one entry, no marks", 30, 7, 0, 2, {7, 1, false}},
      {"no rows at all: still the pointer's entry", 30, 7, 0, 0, {7, 1, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list_window(c.count, c.pointer, c.previous_top, c.rows), c.expected) << c.what;
  }
}

// Each expected vector holds the columns of each row, and they always add up to the whole text. A
// row breaks just after the last space that fits inside the width. With width 20, "? Select
// product " fills 17 columns and "(Use arrow keys)" fills the other 16. In "aaaa bbbb cc", "bbbb"
// ends exactly at column 9 but has no space inside the width, so the break falls after "aaaa " and
// gives 5 then 7. Width 0 means no wrapping.
TEST(WrapRows, BreaksAfterSpacesAndNeverLosesAColumn) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t width;
    std::vector<std::size_t> rows;
  };
  const Case cases[] = {
      {"empty text", "", 10, {0}},
      {"fits", "? Pick one", 10, {10}},
      {"unknown width", std::string(300, 'x'), 0, {300}},
      {"after the last space that fits", "? Select product (Use arrow keys)", 20, {17, 16}},
      {"no space: cut at the width", std::string(25, 'x'), 10, {10, 10, 5}},
      {"a space in the first column does not count", " xxxxxxxxxxxx", 5, {5, 5, 3}},
      {"a word ending at the width moves down with the one before", "aaaa bbbb cc", 9, {5, 7}},
      {"code points, not bytes", "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 4, {4, 2}},
      {"several rows",
       "Enter a value greater than zero to set a credits budget.",
       20,
       {14, 18, 17, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_rows(c.text, c.width), c.rows) << c.what;
  }
}

// The first text is 6 bytes but 5 columns, because its leading two-byte sequence counts as one
// column. Cutting at 2 columns keeps that whole sequence and the space after it. A cut wider than
// the text returns all of it, and a cut of 0 returns nothing.
TEST(Columns, CountCodePointsAndCutOnTheirBoundaries) {
  EXPECT_EQ(columns_of("\xc2\xbb 6.2"), 5u);
  EXPECT_EQ(first_columns("\xc2\xbb 6.2", 2), "\xc2\xbb ");
  EXPECT_EQ(first_columns("ab", 5), "ab");
  EXPECT_EQ(first_columns("ab", 0), "");
}

}  // namespace
}  // namespace quillbarrow::cli
