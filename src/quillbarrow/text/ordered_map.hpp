#pragma once
// An insertion-ordered hash map: a list holds the entries in the order in
// which they were added, and a hash index maps each key to its list node.
// A lookup is one hash probe, removal is O(1), iteration follows insertion
// order, and an entry removed and added again goes to the end. List nodes
// never move, so references to values stay valid until their entry is
// removed, including across a move of the whole map.

#include <cstddef>
#include <functional>
#include <list>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace quillbarrow {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class OrderedMap {
 public:
  using value_type = std::pair<const Key, Value>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;

  OrderedMap() = default;
  // Copying would leave the index pointing into the source's list; the
  // graph has no use for copies, so only moves are offered.
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  // Number of entries.
  std::size_t size() const noexcept { return entries_.size(); }
  // True when the map has no entries.
  bool empty() const noexcept { return entries_.empty(); }

  // Iteration in insertion order.
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  // The entry of `key`, or end() when there is none.
  iterator find(const Key& key) {
    auto found = index_.find(key);
    return found == index_.end() ? entries_.end() : found->second;
  }
  // The entry of `key`, or end() when there is none.
  const_iterator find(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? entries_.cend() : const_iterator(found->second);
  }

  // True when the map has an entry for `key`.
  bool contains(const Key& key) const { return index_.find(key) != index_.end(); }

  // The entry of `key` and false when it exists (nothing is changed);
  // otherwise a new last entry whose value is built from `args`, and true.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args) {
    auto [slot, inserted] = index_.try_emplace(key, entries_.end());
    if (!inserted) {
      return {slot->second, false};
    }
    try {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(std::forward<Args>(args)...));
    } catch (...) {
      index_.erase(slot);
      throw;
    }
    slot->second = std::prev(entries_.end());
    return {slot->second, true};
  }

  // Removes the entry of `key`; returns whether there was one.
  bool erase(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) {
      return false;
    }
    entries_.erase(found->second);
    index_.erase(found);
    return true;
  }

 private:
  std::list<value_type> entries_;
  std::unordered_map<Key, iterator, Hash> index_;
};

}  // namespace quillbarrow
