// Version order. Catalogue versions are free text ("5", "5.10", "2024.1",
// "1.0-RC1"), so plain text order would put 5.10 before 5.9. Each version
// is split into components (digit runs compared by value, lower-case letter
// runs and runs of other characters compared by character code; "." only
// separates) and compared component by component. Where a number meets a
// text at the same position the number sorts first, so numbered releases
// come before named ones; the empty version has no components and sorts
// first. Digit runs are compared as digit strings without leading zeros
// (length first), so no version is too long to order. Sorting is stable so
// equal versions keep the order in which they were collected.
//
// Matching. A query item is a regular expression as it stands; a bare type
// gets ":[0-9]+" appended, and every item gets "(\.|$|(?<=[0-9])[v])", so an
// item matches a node key only where the item's version ends at a version
// boundary: "vray:5" takes 5, 5.1 and 5v, never 51. Patterns are anchored
// when compiled and matched at the start of the key.

#include "quillbarrow/catalogue/resolver.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quillbarrow/text/regex.hpp"

namespace quillbarrow {

namespace {

// ---- loose version order ----

struct Component {
  bool is_number;
  std::string_view text;  // a number's digits without leading zeros
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

std::vector<Component> version_components(std::string_view version) {
  std::vector<Component> components;
  std::size_t i = 0;
  while (i < version.size()) {
    const char c = version[i];
    if (c == '.') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    if (is_digit(c)) {
      while (j < version.size() && is_digit(version[j])) {
        ++j;
      }
      std::string_view digits = version.substr(i, j - i);
      const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
      components.push_back({true, digits.substr(first)});
    } else {
      const bool lower = is_lower(c);
      while (j < version.size() &&
             (lower ? is_lower(version[j])
                    : !is_lower(version[j]) && !is_digit(version[j]) && version[j] != '.')) {
        ++j;
      }
      components.push_back({false, version.substr(i, j - i)});
    }
    i = j;
  }
  return components;
}

// <0, 0 or >0 as `left` comes before, with or after `right`.
int compare_components(const Component& left, const Component& right) {
  if (left.is_number != right.is_number) {
    return left.is_number ? -1 : 1;
  }
  if (left.is_number && left.text.size() != right.text.size()) {
    return left.text.size() < right.text.size() ? -1 : 1;
  }
  return left.text.compare(right.text);
}

bool components_less(const std::vector<Component>& left, const std::vector<Component>& right) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int order = compare_components(left[i], right[i]);
    if (order != 0) {
      return order < 0;
    }
  }
  return left.size() < right.size();
}

// ---- node keys ----

std::string_view type_of(std::string_view item) { return item.substr(0, item.find(':')); }

// (type, version) of a node key with exactly one ":".
std::pair<std::string, std::string> split_node_key(const std::string& key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string::npos || key.find(':', colon + 1) != std::string::npos) {
    throw std::invalid_argument("Node key " + key_text(key) +
                                " is not a type and a version joined by one ':'.");
  }
  return {key.substr(0, colon), key.substr(colon + 1)};
}

// A key half from a catalogue value: a text as it stands, anything else in
// its JSON text form.
std::string key_part(const Json& value) {
  return value.is_string() ? value.get<std::string>() : to_json_text(value);
}

const Json& member(const Json& product, const char* key) {
  auto found = product.find(key);
  if (found == product.end()) {
    throw std::out_of_range(key_text(std::string(key)));
  }
  return *found;
}

DataMap node_data(bool is_plugin, const Json& name, const Json& business_vertical) {
  auto data = std::make_shared<Json>(Json::object());
  (*data)["is_plugin"] = is_plugin;
  (*data)["name"] = name;
  (*data)["business_vertical"] = business_vertical;
  return data;
}

bool is_plugin_node(const Json& data) {
  auto found = data.find("is_plugin");
  return found != data.end() && *found == true;
}

// Collects type entries in first-seen order and sorts their versions.
class TypeTable {
 public:
  void add(const std::string& type, std::string version, const Json& data) {
    auto [slot, inserted] = versions_.try_emplace(type);
    if (inserted) {
      Json entry = Json::object();
      for (const char* field : {"is_plugin", "name", "business_vertical"}) {
        auto found = data.find(field);
        entry[field] = found == data.end() ? Json() : *found;
      }
      entry["versions"] = Json::array();
      result_[type] = std::move(entry);
    }
    slot->second.push_back(std::move(version));
  }

  Json finish() {
    for (auto& [type, versions] : versions_) {
      sort_loose_versions(versions);
      result_[type]["versions"] = versions;
    }
    return std::move(result_);
  }

 private:
  Json result_ = Json::object();
  std::unordered_map<std::string, std::vector<std::string>> versions_;
};

// ---- regular expressions ----

// One query item compiled, anchored, for matching at the start of a key.
class ItemExpression {
 public:
  explicit ItemExpression(const std::string& item) : regex_(compiled(item)) {}

  // True when the expression matches at the start of `key`.
  bool matches(const std::string& key) {
    try {
      return regex_.matches(key);
    } catch (const RegexError& error) {
      throw std::invalid_argument("Node key " + key_text(key) +
                                  " cannot be matched: " + error.what());
    }
  }

 private:
  static Regex compiled(const std::string& item) {
    std::string pattern = item;
    if (item.find(':') == std::string::npos) {
      pattern += ":[0-9]+";
    }
    pattern += R"((\.|$|(?<=[0-9])[v]))";
    try {
      return Regex(pattern, PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED);
    } catch (const RegexError& error) {
      throw std::invalid_argument("Query item " + key_text(item) +
                                  " is not a valid regular expression: " + error.what());
    }
  }

  Regex regex_;
};

// Keys in the order first added, each once.
class KeyList {
 public:
  void add(const std::string& key) {
    if (seen_.insert(key).second) {
      keys_.push_back(key);
    }
  }
  std::vector<std::string>& keys() { return keys_; }

 private:
  std::vector<std::string> keys_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

bool loose_version_less(std::string_view left, std::string_view right) {
  return components_less(version_components(left), version_components(right));
}

void sort_loose_versions(std::vector<std::string>& versions) {
  std::vector<std::vector<Component>> keys;
  keys.reserve(versions.size());
  for (const std::string& version : versions) {
    keys.push_back(version_components(version));
  }
  std::vector<std::size_t> order(versions.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t left, std::size_t right) {
    return components_less(keys[left], keys[right]);
  });
  std::vector<std::string> sorted;
  sorted.reserve(versions.size());
  for (std::size_t index : order) {
    sorted.push_back(std::move(versions[index]));
  }
  versions = std::move(sorted);
}

Resolver::Resolver(const Json& products) : products_(products) {
  if (products.is_null()) {
    return;
  }
  if (!products.is_array()) {
    throw std::invalid_argument("The product catalogue is not a JSON array.");
  }
  for (const Json& product : products) {
    if (!product.is_object()) {
      throw std::invalid_argument("A product of the catalogue is not a JSON object.");
    }
    const std::string product_key =
        key_part(member(product, "app_type")) + ":" + key_part(member(product, "version"));
    const Json& name = member(product, "name");
    const Json& business_vertical = member(product, "business_vertical");
    graph_.add_node(product_key, node_data(false, name, business_vertical));
    const Json& modules = member(product, "compatible_modules");
    if (!modules.is_array()) {
      throw std::invalid_argument("\"compatible_modules\" of product " + key_text(product_key) +
                                  " is not an array of texts.");
    }
    for (const Json& module : modules) {
      if (!module.is_string()) {
        throw std::invalid_argument("\"compatible_modules\" of product " +
                                    key_text(product_key) + " is not an array of texts.");
      }
      const std::string module_key = module.get<std::string>();
      const Json module_type = std::string(type_of(module_key));
      graph_.add_node(module_key, node_data(true, module_type, business_vertical));
      graph_.add_edge(product_key, module_key);
    }
  }
}

Json Resolver::get_all_types(bool exclude_plugins) const {
  TypeTable table;
  for (const auto& [key, data] : graph_.nodes()) {
    auto [type, version] = split_node_key(key);
    if (exclude_plugins && is_plugin_node(*data)) {
      continue;
    }
    table.add(type, std::move(version), *data);
  }
  return table.finish();
}

std::vector<std::string> Resolver::get_versions_by_type(std::string_view query) const {
  std::vector<std::string> versions;
  for (const auto& [key, data] : graph_.nodes()) {
    auto [type, version] = split_node_key(key);
    if (type == query) {
      versions.push_back(std::move(version));
    }
  }
  sort_loose_versions(versions);
  return versions;
}

Json Resolver::get_compatible_combinations(const std::vector<std::string>& query,
                                           bool strict_version_matches,
                                           bool include_query_types) const {
  if (query.empty()) {
    throw std::invalid_argument("query parameter should be list or tuple");
  }
  std::unordered_set<std::string_view> query_types;
  for (const std::string& item : query) {
    query_types.insert(type_of(item));
  }
  const std::vector<EdgePtr> edges = graph_.edges();
  KeyList matched;
  if (strict_version_matches) {
    const std::unordered_set<std::string> items(query.begin(), query.end());
    for (const EdgePtr& edge : edges) {
      if (items.contains(edge->start)) {
        matched.add(edge->end);
      }
      if (items.contains(edge->end)) {
        matched.add(edge->start);
      }
    }
  } else {
    std::vector<ItemExpression> expressions;
    expressions.reserve(query.size());
    for (const std::string& item : query) {
      expressions.emplace_back(item);
    }
    const auto any_matches = [&expressions](const std::string& key) {
      return std::any_of(expressions.begin(), expressions.end(),
                         [&key](ItemExpression& expression) { return expression.matches(key); });
    };
    for (const EdgePtr& edge : edges) {
      for (ItemExpression& expression : expressions) {
        if (expression.matches(edge->start) || expression.matches(edge->end)) {
          matched.add(edge->start);
          matched.add(edge->end);
        }
      }
    }
    // Every matched key either is matched by an expression or shares an edge
    // with one that is, so pruning comes down to dropping the keys of a
    // queried type that no expression matches: versions of a queried type
    // reached only as neighbours of other items.
    std::erase_if(matched.keys(), [&](const std::string& key) {
      return query_types.contains(type_of(key)) && !any_matches(key);
    });
  }
  TypeTable table;
  for (const std::string& key : matched.keys()) {
    auto [type, version] = split_node_key(key);
    if (!include_query_types && query_types.contains(type)) {
      continue;
    }
    table.add(type, std::move(version), *graph_.node(key).data);
  }
  return table.finish();
}

}  // namespace quillbarrow
