/*
 * Exercises MiniGraph, a graph of string-named nodes joined by shared edge records that are
 * directed or undirected and may carry a label. Nodes keep their insertion order and each holds a
 * shared JSON data map; adding an edge creates missing ends, and adding an edge that already
 * exists merges the new data into the first record instead of storing a second. The tests tell
 * three failures apart: std::out_of_range whose what() is the missing key ('a' quoted, an absent
 * label as None), MiniGraphError for malformed entries and direction conflicts, and
 * DirectedFlagMismatch when a lookup's directed flag disagrees with the stored edge.
 */
#include "quillbarrow/catalogue/minigraph.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quillbarrow {
namespace {

// Each call makes a separate shared map, so the graph can merge into it and the test can watch the
// same object.
DataMap data_of(Json value) { return std::make_shared<Json>(std::move(value)); }

// Builds an EdgeRecord directly, with an empty-object data map, for handing to fast_init without
// passing through add_edge.
EdgePtr record_of(const NodeId& start, const NodeId& end, const Label& label, bool directed) {
  return std::make_shared<EdgeRecord>(
      EdgeRecord{start, end, label, data_of(Json::object()), directed});
}

// Ids come out in the graph's stored node order.
std::vector<std::string> node_ids(const MiniGraph& graph) {
  std::vector<std::string> ids;
  for (const auto& [id, data] : graph.nodes()) {
    ids.push_back(id);
  }
  return ids;
}

// "start>end" for a directed edge, "start-end" for an undirected one,
// "[label]" appended for a labelled one.
std::vector<std::string> edge_texts(const MiniGraph& graph) {
  std::vector<std::string> texts;
  for (const EdgePtr& edge : graph.edges()) {
    texts.push_back(edge->start + (edge->directed ? ">" : "-") + edge->end +
                    (edge->label ? "[" + *edge->label + "]" : ""));
  }
  return texts;
}

// The what() of the std::out_of_range that `call` throws, or "no failure".
std::string missing_key(const std::function<void()>& call) {
  // Only std::out_of_range is caught; any other exception propagates and fails the test.
  try {
    call();
  } catch (const std::out_of_range& failure) {
    return failure.what();
  }
  return "no failure";
}

// The what() of the MiniGraphError that `call` throws, or "no failure".
std::string graph_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const MiniGraphError& failure) {
    return failure.what();
  }
  return "no failure";
}

// Bundles the three counts so one EXPECT_EQ compares all of them; the defaulted == compares member
// by member.
struct Degrees {
  std::size_t degree, out, in;
  bool operator==(const Degrees&) const = default;
};

Degrees degrees_of(const MiniGraph& graph, const NodeId& id) {
  return {graph.degree(id), graph.out_degree(id), graph.in_degree(id)};
}

// gtest finds this by argument-dependent lookup and uses it to print Degrees as {degree, out, in}
// on failure.
void PrintTo(const Degrees& d, std::ostream* out) {
  *out << "{" << d.degree << ", " << d.out << ", " << d.in << "}";
}

TEST(MiniGraphAddEdge, CreatesMissingNodesInOrderWithEmptyData) {
  MiniGraph graph;
  graph.add_edge("a", "b");
  // The nodes made for missing ends appear in start-then-end order.
  EXPECT_EQ(node_ids(graph), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(graph.order(), 2u);
  EXPECT_EQ(graph.size(), 1u);
  const EdgePtr edge = graph.edges().at(0);
  EXPECT_EQ(edge->start, "a");
  EXPECT_EQ(edge->end, "b");
  EXPECT_EQ(edge->label, std::nullopt);
  // The default data is an empty object, not null.
  EXPECT_EQ(*edge->data, Json::object());
  EXPECT_TRUE(edge->directed);
  EXPECT_EQ(*graph.node("a").data, Json::object());
}

TEST(MiniGraphAddEdge, AddingAgainMergesDataIntoTheFirstRecord) {
  MiniGraph graph;
  graph.add_edge("a", "b", std::nullopt, data_of({{"w", 1}}));
  const EdgePtr first = graph.edge("a", "b");
  graph.add_edge("a", "b", std::nullopt, data_of({{"x", 2}}));
  graph.add_edge("a", "b", std::nullopt, data_of({{"w", 3}}));
  EXPECT_EQ(graph.size(), 1u);
  // The record keeps its identity: the pointer taken after the first add is the one still stored.
  EXPECT_EQ(graph.edge("a", "b"), first);
  // The merge works key by key: "w" is overwritten by 3 and "x" is added, and the keys stay in
  // first-insertion order.
  EXPECT_EQ(to_json_text(*first->data), R"({"w": 3, "x": 2})");
}

TEST(MiniGraphAddEdge, EntriesOfTwoToFiveFieldsFillTheRestWithDefaults) {
  MiniGraph graph;
  // Fields are start, end, then label (nullptr meaning none), data and directed; omitted fields
  // default to no label, empty data and directed.
  graph.add_edges({{"a", "b"},
                   {"a", "c", "x"},
                   {"a", "d", nullptr, data_of({{"k", 1}})},
                   {"a", "e", "y", nullptr, false}});
  // The result is not in add order: a>d, added third, comes before a>c[x].
  EXPECT_EQ(edge_texts(graph),
            (std::vector<std::string>{"a>b", "a>d", "a>c[x]", "a-e[y]"}));
  EXPECT_EQ(to_json_text(*graph.edge("a", "d")->data), R"({"k": 1})");
  // An undirected edge is found from either end: ("e", "a", "y") finds the one added as a-e.
  EXPECT_EQ(*graph.edge("e", "a", "y")->data, Json::object());
}

TEST(MiniGraphAddEdge, WrongFieldCountOrKindIsAnInvalidEdge) {
  struct Case {
    EdgeEntry entry;
    const char* message;
  };
  // The cases are one field, six fields, a non-string end, array data instead of an object, and a
  // null directed flag. The message lists the entry in parentheses, with strings quoted, null as
  // None, true as True and data as JSON text.
  const std::vector<Case> cases = {
      {{"z"}, "Invalid edge: ('z')"},
      {{"z", "y", "l", data_of({{"k", 1}}), true, "extra"},
       R"(Invalid edge: ('z', 'y', 'l', {"k": 1}, True, 'extra'))"},
      {{"z", true}, "Invalid edge: ('z', True)"},
      {{"z", "y", nullptr, data_of(Json::array())}, "Invalid edge: ('z', 'y', None, [])"},
      {{"z", "y", nullptr, nullptr, nullptr}, "Invalid edge: ('z', 'y', None, None, None)"},
  };
  for (const Case& c : cases) {
    MiniGraph graph;
    // The bad entry sits between two good ones, so the checks below also show that add_edges stops
    // there and never adds {"c", "d"}.
    EXPECT_EQ(graph_error([&] { graph.add_edges({{"a", "b"}, c.entry, {"c", "d"}}); }), c.message);
    // The entries before the failing one stay; nothing is made for it.
    EXPECT_EQ(node_ids(graph), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(graph.size(), 1u);
  }
}

TEST(MiniGraphAddEdge, DirectedAndUndirectedEdgesOfOneLabelConflict) {
  MiniGraph graph;
  graph.add_edge("a", "b");
  // The edges have the same ends and the same absent label, so a directed and an undirected one
  // conflict; with label "x" the undirected edge is a separate edge.
  EXPECT_EQ(graph_error([&] { graph.add_edge("a", "b", std::nullopt, nullptr, false); }),
            "Cannot update directed and undirected edges.");
  graph.add_edge("a", "b", "x", nullptr, false);
  EXPECT_EQ(edge_texts(graph), (std::vector<std::string>{"a>b", "a-b[x]"}));
}

TEST(MiniGraphAddEdge, ConflictWithTheOppositeDirectionPlacesNothing) {
  MiniGraph graph;
  graph.add_edge("b", "a");
  EXPECT_EQ(graph_error([&] { graph.add_edge("a", "b", std::nullopt, nullptr, false); }),
            "Cannot update directed and undirected edges.");
  // The refused edge leaves no trace: the edges and degrees are those of b>a alone.
  EXPECT_EQ(edge_texts(graph), (std::vector<std::string>{"b>a"}));
  EXPECT_EQ(degrees_of(graph, "a"), (Degrees{1, 0, 1}));
  EXPECT_EQ(degrees_of(graph, "b"), (Degrees{1, 1, 0}));
}

TEST(MiniGraphAddEdge, UndirectedEdgeAddedFromItsEndMergesIntoTheFirst) {
  MiniGraph graph;
  graph.add_edge("a", "b", "l", data_of({{"w", 1}}), false);
  // Adding b-a undirected with the same label merges into a-b; the data is combined and the record
  // still reads a-b.
  graph.add_edge("b", "a", "l", data_of({{"x", 2}}), false);
  EXPECT_EQ(edge_texts(graph), (std::vector<std::string>{"a-b[l]"}));
  EXPECT_EQ(to_json_text(*graph.edge("b", "a", "l")->data), R"({"w": 1, "x": 2})");
}

TEST(MiniGraphDegrees, CountDirectedUndirectedAndSelfLoopEdges) {
  MiniGraph directed_pair;
  directed_pair.add_edges({{"a", "b"}, {"b", "a"}});
  EXPECT_EQ(directed_pair.size(), 2u);
  // The two directed edges give a one out and one in, so its degree is 2.
  EXPECT_EQ(degrees_of(directed_pair, "a"), (Degrees{2, 1, 1}));

  MiniGraph undirected;
  undirected.add_edge("a", "b", std::nullopt, nullptr, false);
  // An undirected edge counts as both out and in at each end, but only once in the degree, hence
  // {1, 1, 1}.
  EXPECT_EQ(degrees_of(undirected, "a"), (Degrees{1, 1, 1}));
  EXPECT_EQ(degrees_of(undirected, "b"), (Degrees{1, 1, 1}));
  // A lookup from b returns the stored record unchanged, start a and end b.
  const EdgePtr reversed = undirected.edge("b", "a");
  EXPECT_EQ(reversed->start, "a");
  EXPECT_EQ(reversed->end, "b");

  for (bool directed : {true, false}) {
    MiniGraph loop;
    loop.add_edge("a", "a", std::nullopt, nullptr, directed);
    // A self-loop adds 2 to the degree, one out and one in, whether directed or not, and stays a
    // single edge.
    EXPECT_EQ(degrees_of(loop, "a"), (Degrees{2, 1, 1})) << "directed " << directed;
    EXPECT_EQ(edge_texts(loop).size(), 1u);
  }
  // An unknown node throws std::out_of_range whose what() is the quoted id.
  EXPECT_EQ(missing_key([&] { undirected.degree("q"); }), "'q'");
}

TEST(MiniGraphRemoveEdge, UndirectedEdgeGoesWholeFromEitherEnd) {
  MiniGraph graph;
  graph.add_edge("a", "b", "l", nullptr, false);
  // Removing from the other end deletes the one record and clears it from both nodes' outgoing and
  // incoming.
  graph.remove_edge("b", "a", "l");
  EXPECT_EQ(graph.size(), 0u);
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(degrees_of(graph, id), (Degrees{0, 0, 0}));
    EXPECT_TRUE(graph.node(id).outgoing.empty());
    EXPECT_TRUE(graph.node(id).incoming.empty());
  }
}

TEST(MiniGraphRemoveEdge, UndirectedSelfLoopAndOneOfTwoDirectedEdges) {
  MiniGraph graph;
  graph.add_edge("a", "a", std::nullopt, nullptr, false);
  graph.add_edges({{"a", "b"}, {"b", "a"}});
  // The default flag removes the undirected loop, and the explicit true on the next line removes
  // only b>a.
  graph.remove_edge("a", "a");
  graph.remove_edge("b", "a", std::nullopt, true);
  EXPECT_EQ(edge_texts(graph), (std::vector<std::string>{"a>b"}));
  EXPECT_EQ(degrees_of(graph, "a"), (Degrees{1, 1, 0}));
}

TEST(MiniGraphRemoveEdge, FlagMismatchFailsWithoutMessageAndChangesNothing) {
  MiniGraph graph;
  graph.add_edge("a", "b");
  try {
    // The stored edge is directed, so asking with false throws DirectedFlagMismatch, whose what()
    // is empty.
    graph.remove_edge("a", "b", std::nullopt, false);
    FAIL() << "no failure";
  } catch (const DirectedFlagMismatch& failure) {
    EXPECT_STREQ(failure.what(), "");
  }
  EXPECT_THROW(graph.edge("a", "b", std::nullopt, false), DirectedFlagMismatch);
  EXPECT_EQ(graph.size(), 1u);
  // The edge is untouched: the same lookup with the matching flag still finds it.
  EXPECT_EQ(graph.edge("a", "b", std::nullopt, true)->end, "b");
}

TEST(MiniGraphRemoveEdge, FailureNamesStartThenLabelThenEnd) {
  MiniGraph graph;
  graph.add_node("z");
  // The start is checked first: with no node "a" the failure names 'a'.
  EXPECT_EQ(missing_key([&] { graph.remove_edge("a", "b"); }), "'a'");
  graph.add_edge("a", "c", "x");
  // Now "a" exists but has only a labelled edge, so the missing unlabelled label is reported as
  // None.
  EXPECT_EQ(missing_key([&] { graph.remove_edge("a", "b"); }), "None");
  EXPECT_EQ(missing_key([&] { graph.remove_edge("a", "b", "y"); }), "'y'");
  // Label "x" exists from "a" but not towards "b", so the end is what is missing.
  EXPECT_EQ(missing_key([&] { graph.remove_edge("a", "b", "x"); }), "'b'");
  EXPECT_EQ(missing_key([&] { graph.edge("a", "b"); }), "None");
  // None of the failed removals changed the graph.
  EXPECT_EQ(graph.size(), 1u);
}

TEST(MiniGraphRemoveNode, RemovesItsEdgesAtTheNeighbours) {
  MiniGraph graph;
  graph.add_edge("a", "b", std::nullopt, nullptr, false);
  graph.add_edge("c", "a");
  graph.add_edge("a", "a");
  // Removing "a" drops its undirected edge to b, the c>a edge and the a>a loop, and clears the
  // references that b and c held to them.
  graph.remove_node("a");
  EXPECT_EQ(node_ids(graph), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(graph.size(), 0u);
  EXPECT_EQ(degrees_of(graph, "b"), (Degrees{0, 0, 0}));
  EXPECT_EQ(degrees_of(graph, "c"), (Degrees{0, 0, 0}));
  EXPECT_TRUE(graph.node("b").outgoing.empty());
  EXPECT_TRUE(graph.node("b").incoming.empty());
  EXPECT_TRUE(graph.node("c").outgoing.empty());

  // Re-adding "a" through an edge puts it last with fresh empty data, not its old map.
  graph.add_edge("b", "a");
  EXPECT_EQ(node_ids(graph), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(*graph.node("a").data, Json::object());
  EXPECT_EQ(edge_texts(graph), (std::vector<std::string>{"b>a"}));

  EXPECT_EQ(missing_key([&] { graph.remove_node("q"); }), "'q'");
  // The failed removal of "q" left all three nodes in place.
  EXPECT_EQ(graph.order(), 3u);
}

TEST(MiniGraphNodes, AddNodeMergesDataAndKeepsThePlace) {
  const DataMap given = data_of({{"j", 0}});
  // Node entries are either an id with a data map or a bare id.
  MiniGraph graph({{"a", given}, "b"});
  // Adding an existing node merges into the very map the caller gave earlier, so `given` itself
  // changes, and the node keeps its place.
  graph.add_node("a", data_of({{"k", 1}}));
  EXPECT_EQ(node_ids(graph), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(to_json_text(*given), R"({"j": 0, "k": 1})");
  EXPECT_EQ(graph.nodes().at(0).second, given);
  EXPECT_EQ(missing_key([&] { graph.node("c"); }), "'c'");
  // Data that is not a JSON object is refused with std::invalid_argument.
  EXPECT_THROW(graph.add_node("c", data_of(1)), std::invalid_argument);
}

TEST(MiniGraphSubgraph, KeepsChosenEdgesAndSharesDataMaps) {
  MiniGraph graph;
  graph.add_node("a", data_of({{"n", 1}}));
  graph.add_edges({{"a", "b"}, {"b", "c"}, {"a", "c"}, {"c", "a", "u", nullptr, false}});
  // The repeated "c" is taken once, and the node order follows the given list.
  MiniGraph sub = graph.subgraph({"c", "a", "c"});
  EXPECT_EQ(node_ids(sub), (std::vector<std::string>{"c", "a"}));
  // Only edges with both ends in the subgraph are kept, so a>b and b>c drop out.
  EXPECT_EQ(edge_texts(sub), (std::vector<std::string>{"c-a[u]", "a>c"}));

  (*sub.edge("a", "c")->data)["w"] = 5;
  EXPECT_EQ(to_json_text(*graph.edge("a", "c")->data), R"({"w": 5})");
  // The subgraph's edge records are new objects but share their data maps with the original, so
  // the write through sub shows in graph; node data maps are shared as well.
  EXPECT_NE(sub.edge("a", "c"), graph.edge("a", "c"));
  EXPECT_EQ(sub.node("a").data, graph.node("a").data);

  // An id the graph lacks throws, naming it.
  EXPECT_EQ(missing_key([&] { graph.subgraph({"a", "q"}); }), "'q'");
}

TEST(MiniGraphFastInit, StoresTheGivenRecords) {
  auto loop = record_of("b", "b", "l", false);
  auto link = record_of("a", "b", std::nullopt, true);
  // The given records are stored themselves, and "b", which no id names, is added as a node after
  // the listed "a".
  MiniGraph graph = MiniGraph::fast_init({"a"}, std::vector<EdgePtr>{link, loop});
  EXPECT_EQ(node_ids(graph), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(graph.edge("a", "b"), link);
  EXPECT_EQ(graph.edge("b", "b", "l"), loop);
  // b's degree is 3: the loop gives out 1 and in 1, and a>b adds another in, so in is 2.
  EXPECT_EQ(degrees_of(graph, "b"), (Degrees{3, 1, 2}));

  auto conflict = record_of("b", "a", std::nullopt, false);
  // fast_init applies add_edge's conflict rule: directed a>b and unlabelled undirected b-a cannot
  // coexist.
  EXPECT_EQ(graph_error([&] { MiniGraph::fast_init({}, std::vector<EdgePtr>{link, conflict}); }),
            "Cannot update directed and undirected edges.");
  EXPECT_EQ(MiniGraph::fast_init().order(), 0u);
  auto no_data = std::make_shared<EdgeRecord>(EdgeRecord{"a", "b", std::nullopt, nullptr, true});
  // Both a null record pointer and a record with null data are refused with std::invalid_argument.
  for (const EdgePtr& incomplete : {EdgePtr(), no_data}) {
    EXPECT_THROW(MiniGraph::fast_init({}, std::vector<EdgePtr>{incomplete}), std::invalid_argument);
  }
}

TEST(MiniGraphFastInit, SecondFormNeedsEveryEndAmongTheNodes) {
  auto link = record_of("a", "b", std::nullopt, true);
  // fast_init2 creates no nodes, so each edge end must already be listed, and a missing one is
  // named in the failure.
  MiniGraph graph = MiniGraph::fast_init2({"a", "b"}, std::vector<EdgePtr>{link});
  EXPECT_EQ(graph.edge("a", "b"), link);
  EXPECT_EQ(missing_key([&] { MiniGraph::fast_init2({"a"}, std::vector<EdgePtr>{link}); }), "'b'");
  EXPECT_EQ(missing_key([&] { MiniGraph::fast_init2({"b"}, std::vector<EdgePtr>{link}); }), "'a'");
}

}  // namespace
}  // namespace quillbarrow
