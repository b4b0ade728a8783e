#include "quillbarrow/catalogue/resolver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quillbarrow {
namespace {

Json product(const std::string& type, const std::string& version,
             const std::vector<std::string>& modules, const std::string& vertical = "media") {
  Json object = Json::object();
  object["app_type"] = type;
  object["version"] = version;
  object["name"] = type + " " + version;
  object["business_vertical"] = vertical;
  object["compatible_modules"] = modules;
  return object;
}

// p:1 lists m:1 and m:2, p:2 lists m:2, q:7 lists nothing.
Json small_catalogue() {
  return Json::array({product("p", "1", {"m:1", "m:2"}), product("p", "2", {"m:2"}),
                      product("q", "7", {})});
}

std::vector<std::string> node_ids(const MiniGraph& graph) {
  std::vector<std::string> ids;
  for (const auto& [id, data] : graph.nodes()) {
    ids.push_back(id);
  }
  return ids;
}

// "type=[v1,v2];..." in the result's order.
std::string types_text(const Json& result) {
  std::string text;
  for (const auto& [type, entry] : result.items()) {
    text.append(text.empty() ? "" : ";").append(type).append("=[");
    bool first = true;
    for (const Json& version : entry.at("versions")) {
      text.append(first ? "" : ",").append(version.get<std::string>());
      first = false;
    }
    text += "]";
  }
  return text;
}

std::string invalid_argument_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(ResolverConstruction, NodesInFirstOccurrenceOrderAndProductToPluginEdges) {
  const Resolver resolver(small_catalogue());
  EXPECT_EQ(node_ids(resolver.graph()),
            (std::vector<std::string>{"p:1", "m:1", "m:2", "p:2", "q:7"}));
  std::vector<std::string> edges;
  for (const EdgePtr& edge : resolver.graph().edges()) {
    EXPECT_TRUE(edge->directed);
    EXPECT_EQ(edge->label, std::nullopt);
    EXPECT_EQ(*edge->data, Json::object());
    edges.push_back(edge->start + ">" + edge->end);
  }
  EXPECT_EQ(edges, (std::vector<std::string>{"p:1>m:1", "p:1>m:2", "p:2>m:2"}));
  EXPECT_EQ(to_json_text(*resolver.graph().node("m:1").data),
            R"({"is_plugin": true, "name": "m", "business_vertical": "media"})");
  EXPECT_EQ(resolver.products(), small_catalogue());
}

TEST(ResolverConstruction, LastOccurrenceSetsTheNodeData) {
  const Resolver resolver(Json::array({product("p", "1", {"m:1", "x:1"}, "media"),
                                       product("r", "1", {"m:1"}, "pharma"),
                                       product("x", "1", {}, "other")}));
  EXPECT_EQ(to_json_text(*resolver.graph().node("m:1").data),
            R"({"is_plugin": true, "name": "m", "business_vertical": "pharma"})");
  // A key that is first a module and then a product keeps its place.
  EXPECT_EQ(node_ids(resolver.graph()), (std::vector<std::string>{"p:1", "m:1", "x:1", "r:1"}));
  EXPECT_EQ(to_json_text(*resolver.graph().node("x:1").data),
            R"({"is_plugin": false, "name": "x 1", "business_vertical": "other"})");
}

TEST(ResolverConstruction, MissingKeyIsNamed) {
  for (const char* key :
       {"app_type", "version", "name", "business_vertical", "compatible_modules"}) {
    Json catalogue = small_catalogue();
    catalogue[1].erase(key);
    try {
      Resolver resolver(catalogue);
      ADD_FAILURE() << "no failure for " << key;
    } catch (const std::out_of_range& failure) {
      EXPECT_EQ(failure.what(), std::string("'").append(key).append("'"));
    }
  }
}

TEST(ResolverConstruction, MalformedCataloguesAreInvalidArguments) {
  Json modules_not_texts = small_catalogue();
  modules_not_texts[0]["compatible_modules"] = Json::array({"m:1", 3});
  Json modules_not_array = small_catalogue();
  modules_not_array[0]["compatible_modules"] = "m:1";
  EXPECT_EQ(invalid_argument_text([&] { Resolver r(modules_not_texts); }),
            "\"compatible_modules\" of product 'p:1' is not an array of texts.");
  EXPECT_EQ(invalid_argument_text([&] { Resolver r(modules_not_array); }),
            "\"compatible_modules\" of product 'p:1' is not an array of texts.");
  EXPECT_THROW(Resolver(Json::object()), std::invalid_argument);
  EXPECT_THROW(Resolver(Json::array({"p:1"})), std::invalid_argument);
}

TEST(ResolverConstruction, NonTextTypeAndVersionUseTheirJsonTextForm) {
  Json catalogue = Json::array({product("p", "x", {})});
  catalogue[0]["version"] = 5;
  EXPECT_EQ(node_ids(Resolver(catalogue).graph()), (std::vector<std::string>{"p:5"}));
}

TEST(ResolverAllTypes, TypesInNodeOrderWithSortedVersions) {
  const Resolver resolver(small_catalogue());
  EXPECT_EQ(to_json_text(resolver.get_all_types(true)),
            R"({"p": {"is_plugin": false, "name": "p 1", "business_vertical": "media", )"
            R"("versions": ["1", "2"]}, )"
            R"("q": {"is_plugin": false, "name": "q 7", "business_vertical": "media", )"
            R"("versions": ["7"]}})");
  const Json all = resolver.get_all_types();
  EXPECT_EQ(types_text(all), "p=[1,2];m=[1,2];q=[7]");
  EXPECT_EQ(to_json_text(all["m"]),
            R"({"is_plugin": true, "name": "m", "business_vertical": "media", )"
            R"("versions": ["1", "2"]})");
}

TEST(ResolverVersionsByType, ExactTypeMatchInLooseOrder) {
  const Resolver resolver(Json::array(
      {product("v", "5.10", {"v:5.9"}), product("v", "5", {}), product("p", "1", {"m:2", "m:1"})}));
  EXPECT_EQ(resolver.get_versions_by_type("v"), (std::vector<std::string>{"5", "5.9", "5.10"}));
  EXPECT_EQ(resolver.get_versions_by_type("m"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(resolver.get_versions_by_type("unknown").empty());
  EXPECT_TRUE(resolver.get_versions_by_type("").empty());
  EXPECT_EQ(types_text(resolver.get_all_types()), "v=[5,5.9,5.10];p=[1];m=[1,2]");
}

TEST(ResolverCompatible, QueriesOverTheSmallCatalogue) {
  struct Case {
    std::vector<std::string> query;
    bool strict;
    bool include;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{"m:1"}, false, false, "p=[1]"},
      {{"m:1"}, false, true, "p=[1];m=[1]"},
      {{"m:2"}, false, false, "p=[1,2]"},
      {{"m:1", "p"}, false, false, ""},
      {{"m:1", "p"}, false, true, "p=[1,2];m=[1]"},
      {{"m"}, false, false, "p=[1,2]"},
      {{"m"}, false, true, "p=[1,2];m=[1,2]"},
      {{"q"}, false, false, ""},
      {{"q"}, false, true, ""},
      {{"p:1"}, true, false, "m=[1,2]"},
      {{"p:1"}, true, true, "m=[1,2]"},
      {{"p"}, true, false, ""},
      {{"m:2"}, true, true, "p=[1,2]"},
      {{"m:1", "m:2"}, true, false, "p=[1,2]"},
  };
  const Resolver resolver(small_catalogue());
  for (const Case& c : cases) {
    EXPECT_EQ(types_text(resolver.get_compatible_combinations(c.query, c.strict, c.include)),
              c.expected)
        << c.query.front() << " strict " << c.strict << " include " << c.include;
  }
  EXPECT_EQ(to_json_text(resolver.get_compatible_combinations({"m:1"})),
            R"({"p": {"is_plugin": false, "name": "p 1", "business_vertical": "media", )"
            R"("versions": ["1"]}})");
}

TEST(ResolverCompatible, EmptyQueryFails) {
  const Resolver resolver(small_catalogue());
  for (bool strict : {false, true}) {
    EXPECT_EQ(invalid_argument_text([&] { resolver.get_compatible_combinations({}, strict); }),
              "query parameter should be list or tuple");
  }
}

TEST(ResolverCompatible, ItemsMatchAtAVersionBoundary) {
  const std::vector<std::string> modules = {"vray:5",   "vray:12",  "vray:5.1", "vray:5v2",
                                            "vray:beta", "vray:5b",  "vray:5-1", "vrayx:5",
                                            "vray:51",  "vray:5v"};
  const Resolver resolver(Json::array({product("host", "1", modules)}));
  const auto matched_versions = [&](const std::string& item) {
    return resolver.get_compatible_combinations({item}, false, true).value("vray", Json())
        .value("versions", Json::array());
  };
  EXPECT_EQ(matched_versions("vray"), Json::array({"5", "5.1", "5v", "5v2", "12", "51"}));
  EXPECT_EQ(matched_versions("vray:5"), Json::array({"5", "5.1", "5v", "5v2"}));
  // An item is a regular expression as it stands: "." matches any character,
  // and the boundary binds to the last alternative only.
  EXPECT_EQ(matched_versions("vray:5.1"), Json::array({"5.1", "5-1"}));
  EXPECT_EQ(matched_versions("vray:5b|vray:12"), Json::array({"5b", "12"}));
  EXPECT_EQ(types_text(resolver.get_compatible_combinations({"vray:5"})), "host=[1]");
  EXPECT_EQ(types_text(resolver.get_compatible_combinations({"vray:7"})), "");
}

TEST(ResolverCompatible, InvalidExpressionIsAnInvalidArgument) {
  const Resolver resolver(small_catalogue());
  EXPECT_EQ(invalid_argument_text([&] { resolver.get_compatible_combinations({"m:("}); }),
            "Query item 'm:(' is not a valid regular expression: missing closing parenthesis");
}

TEST(ResolverCompatible, KeyThatIsNotUtf8CannotBeMatched) {
  const Resolver resolver(Json::array({product("p", "1", {"m:\xff"})}));
  EXPECT_THROW(resolver.get_compatible_combinations({"m"}), std::invalid_argument);
  EXPECT_EQ(types_text(resolver.get_compatible_combinations({"p:1"}, true)), "m=[\xff]");
}

TEST(ResolverEmptyCatalogue, NullAndEmptyArrayGiveEmptyResults) {
  for (const Json& catalogue : {Json(), Json::array()}) {
    const Resolver resolver(catalogue);
    EXPECT_EQ(resolver.graph().order(), 0u);
    EXPECT_EQ(resolver.get_all_types(), Json::object());
    EXPECT_TRUE(resolver.get_versions_by_type("p").empty());
    EXPECT_EQ(resolver.get_compatible_combinations({"p"}), Json::object());
    EXPECT_EQ(resolver.get_compatible_combinations({"p:1"}, true), Json::object());
    EXPECT_EQ(resolver.products(), catalogue);
  }
}

TEST(ResolverListing, NodeKeyWithoutExactlyOneColonFailsTheListings) {
  const std::string message = "Node key 'm' is not a type and a version joined by one ':'.";
  const Resolver resolver(Json::array({product("p", "1", {"m"}), product("q", "1", {})}));
  EXPECT_EQ(invalid_argument_text([&] { resolver.get_all_types(true); }), message);
  EXPECT_EQ(invalid_argument_text([&] { resolver.get_versions_by_type("q"); }), message);
  EXPECT_EQ(invalid_argument_text([&] { resolver.get_compatible_combinations({"p:1"}, true); }),
            message);
  EXPECT_EQ(types_text(resolver.get_compatible_combinations({"q:1"}, true)), "");

  const Resolver two_colons(Json::array({product("p", "1:2", {})}));
  EXPECT_EQ(invalid_argument_text([&] { two_colons.get_versions_by_type("p"); }),
            "Node key 'p:1:2' is not a type and a version joined by one ':'.");
}

TEST(LooseVersionOrder, ComparesComponentByComponent) {
  struct Case {
    const char* left;
    const char* right;
  };
  // Each left comes strictly before its right.
  const std::vector<Case> before = {
      {"5", "5.0"},         {"5.9", "5.10"},   {"5.1a", "5.1b"},  {"2.6.38", "17.5.173"},
      {"1.0-RC1", "1.0-RC2"}, {"1.0-RC1", "1.0a"}, {"5.1", "5v2"}, {"5.1", "5.a"},
      {"", "0"},            {"007", "8"},      {"9999", "99999999999999999999999"},
      {"5.0", "5.0.0"},     {"A", "a"},        {"1-", "1_"},
  };
  for (const Case& c : before) {
    EXPECT_TRUE(loose_version_less(c.left, c.right)) << c.left << " < " << c.right;
    EXPECT_FALSE(loose_version_less(c.right, c.left)) << c.right << " < " << c.left;
  }
  // Equal versions: neither comes before the other.
  for (const Case& c : std::vector<Case>{{"5.0", "5.00"}, {"007", "7"}, {"1..2", "1.2"}}) {
    EXPECT_FALSE(loose_version_less(c.left, c.right)) << c.left << " < " << c.right;
    EXPECT_FALSE(loose_version_less(c.right, c.left)) << c.right << " < " << c.left;
  }
}

TEST(LooseVersionOrder, SortIsStable) {
  std::vector<std::string> versions = {"5.10", "5.00", "", "5", "5.0", "5.9", "beta", "5.000"};
  sort_loose_versions(versions);
  EXPECT_EQ(versions,
            (std::vector<std::string>{"", "5", "5.00", "5.0", "5.000", "5.9", "5.10", "beta"}));
}

}  // namespace
}  // namespace quillbarrow
