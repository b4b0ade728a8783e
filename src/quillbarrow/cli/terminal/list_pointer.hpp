#pragma once
// The pointer of a list question and the filter typed over it: which
// entries are offered and which one Enter would pick, as the keys change
// them. Apart from the terminal, so that it is checked without one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::cli {

class ListPointer {
 public:
  // Over entries shown as `names` (at least one), the pointer on entry
  // `start` (the first when out of range), no filter.
  ListPointer(std::vector<std::string> names, std::size_t start);

  // The filter typed so far.
  const std::string& filter() const { return filter_; }
  // The entries that hold the filter, in the list's order, as indices into
  // the names; all of them when the filter is empty, none when nothing
  // holds it.
  const std::vector<std::size_t>& matches() const { return matches_; }
  // The place of the pointer among matches(); 0 when there are none.
  std::size_t place() const { return place_; }
  // The entry under the pointer, as an index into the names; nothing when
  // no entry holds the filter.
  std::optional<std::size_t> pointed() const;

  // One entry up or down, round the ends.
  void up();
  void down();
  // To the first or the last match.
  void first();
  void last();
  // `page` entries up or down (at least one), stopping at the ends.
  void page_up(std::size_t page);
  void page_down(std::size_t page);

  // Adds `text` to the filter. The entries whose name holds the filter, in
  // any letter case, are offered; the pointer stays on its entry when that
  // still matches, else goes to the first match.
  void type(std::string_view text);
  // Drops the filter's last character (whole UTF-8 character), offering
  // more entries again.
  void erase();

 private:
  void refilter();

  std::vector<std::string> names_;
  std::string filter_;
  std::vector<std::size_t> matches_;
  std::size_t place_ = 0;
  // The entry pointed at last, kept while nothing matches.
  std::size_t kept_ = 0;
};

}  // namespace quillbarrow::cli
