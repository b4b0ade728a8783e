/*
 * Unit tests for OrderedMap check that iteration follows insertion order and that erasing a key
 * and adding it again moves it to the end. They also check that try_emplace leaves an existing
 * entry alone, that find and contains work with std::optional keys including std::nullopt, and
 * that a moved-from map's entries keep their addresses in the new map.
 */
#include "quillbarrow/text/ordered_map.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbarrow {
namespace {

// Copies the keys in iteration order so that a test can compare the whole order in one check; it
// works for any map whose elements unpack into a key and a value.
template <typename Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) {
    keys.push_back(key);
  }
  return keys;
}

TEST(OrderedMap, KeepsInsertionOrderAndReaddedEntriesGoToTheEnd) {
  OrderedMap<std::string, int> map;
  for (const char* key : {"c", "a", "b"}) {
    map.try_emplace(key, 0);
  }
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"c", "a", "b"}));

  EXPECT_TRUE(map.erase("c"));
  // A second erase of the same key returns false, so erase reports whether an entry was actually
  // removed.
  EXPECT_FALSE(map.erase("c"));
  map.try_emplace("c", 1);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(map.size(), 3u);
}

TEST(OrderedMap, TryEmplaceLeavesAnExistingEntryAlone) {
  OrderedMap<std::string, int> map;
  map.try_emplace("a", 1);
  map.try_emplace("b", 2);
  // As with std::map, try_emplace returns the entry's position and an inserted flag; here the
  // position points at the kept entry, whose value is still 1.
  auto [slot, inserted] = map.try_emplace("a", 9);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(slot->second, 1);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "b"}));
}

TEST(OrderedMap, FindAndContainsSeeOnlyPresentKeys) {
  OrderedMap<std::optional<std::string>, int> map;
  map.try_emplace(std::nullopt, 1);
  map.try_emplace(std::string("x"), 2);
  EXPECT_TRUE(map.contains(std::nullopt));
  EXPECT_EQ(map.find(std::string("x"))->second, 2);
  EXPECT_EQ(map.find(std::string("y")), map.end());
  map.erase(std::nullopt);
  EXPECT_FALSE(map.contains(std::nullopt));
  EXPECT_EQ(map.size(), 1u);
}

TEST(OrderedMap, MovedMapKeepsWorkingIndex) {
  OrderedMap<std::string, int> source;
  source.try_emplace("a", 1);
  source.try_emplace("b", 2);
  // The address is taken before the move; the check after the move expects the same address, so
  // the move constructor must hand over the stored entries rather than rebuild them.
  int* value = &source.find("b")->second;
  OrderedMap<std::string, int> moved(std::move(source));
  EXPECT_EQ(&moved.find("b")->second, value);
  EXPECT_TRUE(moved.erase("a"));
  EXPECT_EQ(keys_of(moved), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace quillbarrow
