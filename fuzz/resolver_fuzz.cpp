// Fuzzes the product resolver over catalogues it reads from the agent.
//
// Input: the catalogue's JSON text, optionally followed by a NUL byte and
// query items, one per line. Without items, the queries are made from the
// catalogue's own types and node keys, so well-formed catalogues reach the
// matching code. A catalogue that the resolver refuses must be refused with
// the kinds its contract names (std::out_of_range, std::invalid_argument or
// a JSON error); anything else escaping, a crash or a sanitizer report is a
// finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quillbarrow/catalogue/resolver.hpp"

namespace {

using quillbarrow::Json;
using quillbarrow::Resolver;

constexpr std::size_t MAX_QUERY_ITEMS = 4;

// The query items after the first NUL byte, one per line.
std::vector<std::string> items_from_text(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty() && items.size() < MAX_QUERY_ITEMS) {
    const std::size_t end = text.find('\n');
    items.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return items;
}

// A failure that the resolver's contract allows for a bad catalogue or query.
template <typename Call>
void allowing_contract_failures(Call call) {
  try {
    call();
  } catch (const std::out_of_range&) {
  } catch (const std::invalid_argument&) {
  } catch (const Json::exception&) {
  }
}

void check_versions_sorted(const std::vector<std::string>& versions) {
  for (std::size_t i = 1; i < versions.size(); ++i) {
    if (quillbarrow::loose_version_less(versions[i], versions[i - 1]))
      quillbarrow::fuzz::fail("versions are not in loose version order");
  }
}

void run_queries(const Resolver& resolver, const std::vector<std::string>& items) {
  for (bool strict : {false, true}) {
    for (bool include : {false, true}) {
      allowing_contract_failures([&] {
        const Json combinations = resolver.get_compatible_combinations(items, strict, include);
        if (!combinations.is_object()) quillbarrow::fuzz::fail("combinations are not an object");
      });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = quillbarrow::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const Json catalogue = Json::parse(input.substr(0, nul), nullptr, false);
  if (catalogue.is_discarded()) return 0;

  allowing_contract_failures([&] {
    const Resolver resolver(catalogue);
    std::vector<std::string> types;
    for (bool exclude_plugins : {true, false}) {
      allowing_contract_failures([&] {
        const Json all_types = resolver.get_all_types(exclude_plugins);
        for (const auto& [type, entry] : all_types.items()) {
          if (!exclude_plugins) types.push_back(type);
          check_versions_sorted(entry.at("versions").get<std::vector<std::string>>());
        }
      });
    }
    for (const std::string& type : types) {
      allowing_contract_failures(
          [&] { check_versions_sorted(resolver.get_versions_by_type(type)); });
    }

    if (nul != std::string::npos) {
      run_queries(resolver, items_from_text(std::string_view(input).substr(nul + 1)));
      return;
    }
    // No items given: query by each type, and by each node key strictly.
    std::vector<std::string> keys;
    for (const auto& [key, node_data] : resolver.graph().nodes()) {
      if (keys.size() == MAX_QUERY_ITEMS) break;
      keys.push_back(key);
    }
    if (!types.empty()) {
      types.resize(std::min(types.size(), MAX_QUERY_ITEMS));
      run_queries(resolver, types);
    }
    if (!keys.empty()) run_queries(resolver, keys);
    run_queries(resolver, {});
  });
  return 0;
}
