/*
 * Keeps a filter typed over list names and a pointer place among the indices of the names that
 * hold it. Moves change only the place, wrapping or stopping at the ends; type and erase edit the
 * filter and call refilter, which rebuilds the matches and keeps the pointer on its entry when it
 * can.
 */
#include "quillbarrow/cli/terminal/list_pointer.hpp"

#include "quillbarrow/text/text.hpp"

#include <algorithm>
#include <utility>

namespace quillbarrow::cli {

ListPointer::ListPointer(std::vector<std::string> names, std::size_t start)
    : names_(std::move(names)) {
  for (std::size_t i = 0; i < names_.size(); ++i) matches_.push_back(i);
  place_ = start < names_.size() ? start : 0;
}

std::optional<std::size_t> ListPointer::pointed() const {
  if (matches_.empty()) return std::nullopt;
  return matches_[place_];
}

void ListPointer::up() {
  // Adding size-1 before the modulo avoids unsigned underflow: place 0 of 3 matches gives (0+2)%3
  // = 2, the last.
  if (!matches_.empty()) place_ = (place_ + matches_.size() - 1) % matches_.size();
}

void ListPointer::down() {
  if (!matches_.empty()) place_ = (place_ + 1) % matches_.size();
}

void ListPointer::first() { place_ = 0; }

void ListPointer::last() { place_ = matches_.empty() ? 0 : matches_.size() - 1; }

void ListPointer::page_up(std::size_t page) {
  // Taking at most place_ stops at 0; a page of 0 moves one.
  place_ -= std::min(place_, std::max<std::size_t>(page, 1));
}

void ListPointer::page_down(std::size_t page) {
  if (matches_.empty()) return;
  place_ = std::min(matches_.size() - 1, place_ + std::max<std::size_t>(page, 1));
}

void ListPointer::type(std::string_view text) {
  filter_ += text;
  refilter();
}

void ListPointer::erase() {
  if (filter_.empty()) return;
  std::size_t at = filter_.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(filter_[at]) & 0xC0) == 0x80) --at;
  filter_.erase(at);
  refilter();
}

void ListPointer::refilter() {
  // kept_ changes only while something matches, so erasing back out of an empty match returns to
  // the earlier entry.
  if (std::optional<std::size_t> entry = pointed()) kept_ = *entry;
  const std::string wanted = ascii_lower(filter_);
  matches_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (ascii_lower(names_[i]).find(wanted) != std::string::npos) matches_.push_back(i);
  auto still = std::find(matches_.begin(), matches_.end(), kept_);
  place_ = still == matches_.end() ? 0 : static_cast<std::size_t>(still - matches_.begin());
}

}  // namespace quillbarrow::cli
