#pragma once
// A small in-memory graph whose nodes carry a JSON data map and whose edges
// carry a label, a data map and a directed flag; directed and undirected
// edges live side by side. Data maps and edge records are shared: the graph
// keeps the maps callers hand in and hands out its own, so a change made
// through any handle is a change to the graph.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/text/ordered_map.hpp"

namespace quillbarrow {

// A node id.
using NodeId = std::string;
// An edge label; no value is the null label, a label like any other.
using Label = std::optional<std::string>;
// A data map: a JSON object under shared ownership.
using DataMap = std::shared_ptr<Json>;

// One edge, shared by every map entry that holds it. `start` and `end` are
// those with which the edge was first added.
struct EdgeRecord {
  NodeId start;
  NodeId end;
  Label label;
  DataMap data;
  bool directed = true;
};

using EdgePtr = std::shared_ptr<EdgeRecord>;
// Neighbour id -> edge record, in insertion order.
using NeighbourMap = OrderedMap<NodeId, EdgePtr>;
// Label -> neighbour map, in insertion order.
using LabelMap = OrderedMap<Label, NeighbourMap>;

// One node: its data map, and its outgoing (label -> end id -> record) and
// incoming (label -> start id -> record) maps.
struct NodeRecord {
  NodeId id;
  DataMap data;
  LabelMap outgoing;
  LabelMap incoming;
};

// One field of an edge entry: a text (node id or label), null (the null
// label or absent data), a data map, or a directed flag.
using EdgeField = std::variant<std::nullptr_t, std::string, DataMap, bool>;
// An edge entry of 2 to 5 fields: start, end, label, data, directed.
using EdgeEntry = std::vector<EdgeField>;

// A node entry: an id, with a data map or without one (null: an empty map).
struct NodeEntry {
  NodeEntry(const char* node_id) : id(node_id) {}
  NodeEntry(NodeId node_id) : id(std::move(node_id)) {}
  NodeEntry(NodeId node_id, DataMap node_data)
      : id(std::move(node_id)), data(std::move(node_data)) {}
  NodeId id;
  DataMap data;
};

// The graph's own failure: "Invalid edge: {}" and "Cannot update directed
// and undirected edges.".
class MiniGraphError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by `edge` and `remove_edge` when the directed flag asked for
// differs from the edge's; it carries no message (what() is empty).
class DirectedFlagMismatch : public std::logic_error {
 public:
  DirectedFlagMismatch() : std::logic_error("") {}
};

// The text a key-not-found failure (std::out_of_range) carries for a node id
// or label: the text in single quotes, or None for the null label.
std::string key_text(const Label& key);

class MiniGraph {
 public:
  // A graph holding `nodes` (through add_nodes), then `edges` (through
  // add_edges). Throws as add_nodes and add_edges.
  explicit MiniGraph(const std::vector<NodeEntry>& nodes = {},
                     const std::vector<EdgeEntry>& edges = {});

  MiniGraph(const MiniGraph&) = delete;
  MiniGraph& operator=(const MiniGraph&) = delete;
  MiniGraph(MiniGraph&&) noexcept = default;
  MiniGraph& operator=(MiniGraph&&) noexcept = default;

  // Adds a node with `data` (null: a new empty map), or merges `data` into
  // the data map of an existing node, which keeps its place and edges.
  // Throws std::invalid_argument when `data` is not a JSON object.
  void add_node(const NodeId& node_id, DataMap data = nullptr);
  // add_node for each entry in order. Throws as add_node.
  void add_nodes(const std::vector<NodeEntry>& nodes);
  // The node's record, the graph's own. Throws std::out_of_range naming the id.
  const NodeRecord& node(const NodeId& node_id) const;
  // (id, data) pairs in node order; the data maps are the graph's own.
  std::vector<std::pair<NodeId, DataMap>> nodes() const;

  // Adds one edge as add_edges does for a five-field entry.
  void add_edge(const NodeId& start, const NodeId& end, const Label& label = std::nullopt,
                DataMap data = nullptr, bool directed = true);
  // Adds each entry in order: (start, end[, label[, data[, directed]]]),
  // creating missing nodes and merging data into an existing edge. Throws
  // MiniGraphError "Invalid edge: {}" for an entry of a wrong field count or
  // field kind, and "Cannot update directed and undirected edges." when the
  // entry would meet an edge of the other kind; entries before stay added.
  void add_edges(const std::vector<EdgeEntry>& edges);
  // Every edge once, in node, label and neighbour order: a directed edge at
  // its start, an undirected one at the node that was its first start.
  std::vector<EdgePtr> edges() const;

  // -----------------------------------------------------------------------
  // The rest of the graph's interface, kept whole though the catalogue uses
  // only building and reading above: the graph is a general container, and
  // these operations are specified and tested with it.

  // A graph from `nodes`, then the complete records of `edges` stored as
  // they are (not copied), creating missing end nodes. Throws
  // MiniGraphError on a directed/undirected conflict, std::invalid_argument
  // for a null record or a record whose data is not a JSON object.
  static MiniGraph fast_init(const std::vector<NodeEntry>& nodes = {},
                             const std::optional<std::vector<EdgePtr>>& edges = std::nullopt);
  // As fast_init, but every edge end must be among `nodes`: otherwise
  // std::out_of_range naming the id, thrown before the edge is placed.
  static MiniGraph fast_init2(const std::vector<NodeEntry>& nodes,
                              const std::optional<std::vector<EdgePtr>>& edges = std::nullopt);

  // Removes the node and every edge at it, visiting only its neighbours.
  // Throws std::out_of_range naming the id when it is not a node.
  void remove_node(const NodeId& node_id);
  // Removes the edge from `start` to `end` (an undirected one from either
  // end). Throws std::out_of_range naming the start, the label or the end
  // (checked in that order), DirectedFlagMismatch when `directed` is given
  // and differs; a failure changes nothing.
  void remove_edge(const NodeId& start, const NodeId& end, const Label& label = std::nullopt,
                   std::optional<bool> directed = std::nullopt);
  // The record from `start` to `end` with `label`. Throws as remove_edge.
  EdgePtr edge(const NodeId& start, const NodeId& end, const Label& label = std::nullopt,
               std::optional<bool> directed = std::nullopt) const;
  // Number of nodes.
  std::size_t order() const noexcept { return graph_.size(); }
  // Number of edges (the length of edges()).
  std::size_t size() const;
  // Outgoing entries plus incoming entries of directed edges and self-loops.
  // Throws std::out_of_range naming the id.
  std::size_t degree(const NodeId& node_id) const;
  // Entries of the node's outgoing map. Throws std::out_of_range naming the id.
  std::size_t out_degree(const NodeId& node_id) const;
  // Entries of the node's incoming map. Throws std::out_of_range naming the id.
  std::size_t in_degree(const NodeId& node_id) const;

  // A new graph of the given nodes (sharing their data maps) and the edges
  // among them (new records sharing the data maps). Throws
  // std::out_of_range naming an id that is not a node.
  MiniGraph subgraph(const std::vector<NodeId>& node_ids) const;

 private:
  // Whether fast_init's edges may name nodes not given (made empty) or not.
  enum class EdgeEnds { CREATED, REQUIRED };
  static MiniGraph from_records(const std::vector<NodeEntry>& nodes,
                                const std::optional<std::vector<EdgePtr>>& edges, EdgeEnds ends);
  // The node of `node_id`, appended with an empty data map when missing.
  NodeRecord& ensure_node(const NodeId& node_id);
  // The node of `node_id`. Throws std::out_of_range naming the id.
  NodeRecord& find_node(const NodeId& node_id);
  // The node of `node_id`. Throws std::out_of_range naming the id.
  const NodeRecord& find_node(const NodeId& node_id) const;
  // Places `record` between its existing start and end nodes, or merges its
  // data into the edge already there. Throws MiniGraphError on a conflict,
  // before any entry is placed.
  void place_edge(const EdgePtr& record);

  OrderedMap<NodeId, NodeRecord> graph_;
};

}  // namespace quillbarrow
