#pragma once
// The product resolver: turns the agent's product catalogue into a
// compatibility graph of products and plugins (node key "type:version",
// a directed edge from each product to each plugin it lists) and answers
// which types, versions and compatible combinations it holds.

#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/catalogue/minigraph.hpp"

namespace quillbarrow {

// True when version `left` comes before version `right` in the loose
// version order: numbers, lower-case letter runs and runs of other
// characters compared component by component; a number sorts before a text
// at the same position, and a prefix before the longer list.
bool loose_version_less(std::string_view left, std::string_view right);

// `versions` sorted stably in the loose version order.
void sort_loose_versions(std::vector<std::string>& versions);

class Resolver {
 public:
  // Builds the compatibility graph from `products`, a JSON array of product
  // objects, or null (an empty catalogue). Throws std::out_of_range naming
  // a missing key ('app_type', 'version', 'name', 'business_vertical',
  // 'compatible_modules'), std::invalid_argument for a catalogue that is
  // not an array, a product that is not an object or a "compatible_modules"
  // that is not an array of texts.
  explicit Resolver(const Json& products);

  // The catalogue as given.
  const Json& products() const noexcept { return products_; }
  // The compatibility graph.
  const MiniGraph& graph() const noexcept { return graph_; }

  // Type -> {"is_plugin", "name", "business_vertical", "versions"}, types in
  // node order, versions in loose version order; plugin nodes left out when
  // `exclude_plugins`. Throws std::invalid_argument naming a node key that
  // has not exactly one ":".
  Json get_all_types(bool exclude_plugins = false) const;

  // The versions of the nodes whose type is exactly `query`, in loose
  // version order. Throws std::invalid_argument as get_all_types.
  std::vector<std::string> get_versions_by_type(std::string_view query) const;

  // Type -> type entry for the node keys compatible with `query` (node keys
  // or bare types, each item a regular expression unless
  // `strict_version_matches`, where items are compared with whole keys);
  // the query's own types are left out unless `include_query_types`.
  // Throws std::invalid_argument "query parameter should be list or tuple"
  // for an empty query, with the regular-expression error for an item that
  // does not compile, or naming a matched key without exactly one ":".
  Json get_compatible_combinations(const std::vector<std::string>& query,
                                   bool strict_version_matches = false,
                                   bool include_query_types = false) const;

 private:
  Json products_;
  MiniGraph graph_;
};

}  // namespace quillbarrow
