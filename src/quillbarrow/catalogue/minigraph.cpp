// Placement rules. Each node keeps two maps, outgoing (label -> end id ->
// record) and incoming (label -> start id -> record), so that a node, a
// label under it and a neighbour under that are one hash lookup each. A
// directed edge has two entries: start.outgoing[label][end] and
// end.incoming[label][start]. An undirected edge has two more, mirrored
// (end.outgoing[label][start], start.incoming[label][end]), so it is found
// from either node in either map; for a self-loop the mirrored entries are
// the same slots, so every self-loop has two entries. All entries of an
// edge hold one shared record, which is why removal and the degree count
// can tell an edge's kind from any of its entries, and why removing a node
// only needs to visit the neighbours named in its own two maps.
//
// An edge that lands on a slot already holding an edge of the same kind
// merges its data into that edge; one of the other kind is a conflict. All
// slots are checked before any is written, so a conflicting edge leaves no
// half-placed entries behind (only the end nodes it created stay).

#include "quillbarrow/catalogue/minigraph.hpp"

#include <unordered_set>

namespace quillbarrow {

namespace {

constexpr const char* CONFLICT_MESSAGE = "Cannot update directed and undirected edges.";

[[noreturn]] void throw_key_not_found(const Label& key) { throw std::out_of_range(key_text(key)); }

// Merges the entries of `source` into `target`, keeping the place of keys
// that `target` already has.
void merge_data(Json& target, const Json& source) {
  if (&target != &source) {
    target.update(source);
  }
}

void require_object(const DataMap& data, const char* what) {
  if (data != nullptr && !data->is_object()) {
    throw std::invalid_argument(what);
  }
}

std::string field_text(const EdgeField& field) {
  if (std::holds_alternative<std::nullptr_t>(field)) {
    return "None";
  }
  if (const auto* text = std::get_if<std::string>(&field)) {
    return key_text(*text);
  }
  if (const auto* data = std::get_if<DataMap>(&field)) {
    return *data == nullptr ? "None" : to_json_text(**data);
  }
  return std::get<bool>(field) ? "True" : "False";
}

// "(field, field, ...)": texts quoted, null as None, data as JSON text.
std::string entry_text(const EdgeEntry& entry) {
  std::string text = "(";
  for (std::size_t i = 0; i < entry.size(); ++i) {
    text += (i == 0 ? "" : ", ") + field_text(entry[i]);
  }
  return text + ")";
}

// The edge record an entry of 2 to 5 fields describes, with absent data
// made a new empty map.
EdgePtr record_from_entry(const EdgeEntry& entry) {
  const auto invalid = [&entry]() { return MiniGraphError("Invalid edge: " + entry_text(entry)); };
  if (entry.size() < 2 || entry.size() > 5) {
    throw invalid();
  }
  auto record = std::make_shared<EdgeRecord>();
  const auto* start = std::get_if<std::string>(&entry[0]);
  const auto* end = std::get_if<std::string>(&entry[1]);
  if (start == nullptr || end == nullptr) {
    throw invalid();
  }
  record->start = *start;
  record->end = *end;
  if (entry.size() >= 3) {
    if (const auto* label = std::get_if<std::string>(&entry[2])) {
      record->label = *label;
    } else if (!std::holds_alternative<std::nullptr_t>(entry[2])) {
      throw invalid();
    }
  }
  if (entry.size() >= 4) {
    if (const auto* data = std::get_if<DataMap>(&entry[3])) {
      if (*data != nullptr && !(*data)->is_object()) {
        throw invalid();
      }
      record->data = *data;
    } else if (!std::holds_alternative<std::nullptr_t>(entry[3])) {
      throw invalid();
    }
  }
  if (entry.size() == 5) {
    const auto* directed = std::get_if<bool>(&entry[4]);
    if (directed == nullptr) {
      throw invalid();
    }
    record->directed = *directed;
  }
  if (record->data == nullptr) {
    record->data = std::make_shared<Json>(Json::object());
  }
  return record;
}

// The record in `map` under (label, neighbour), or null.
const EdgeRecord* stored_record(const LabelMap& map, const Label& label, const NodeId& neighbour) {
  auto by_label = map.find(label);
  if (by_label == map.end()) {
    return nullptr;
  }
  auto by_neighbour = by_label->second.find(neighbour);
  return by_neighbour == by_label->second.end() ? nullptr : by_neighbour->second.get();
}

// Stores `record` in `map` under (label, neighbour), or merges its data
// into the record already there (whose kind has been checked).
void place_entry(LabelMap& map, const NodeId& neighbour, const EdgePtr& record) {
  NeighbourMap& inner = map.try_emplace(record->label).first->second;
  auto [slot, inserted] = inner.try_emplace(neighbour, record);
  if (!inserted) {
    merge_data(*slot->second->data, *record->data);
  }
}

// Removes the entry under (label, neighbour) from `map` if present, dropping
// the label when its inner map becomes empty.
void erase_entry(LabelMap& map, const Label& label, const NodeId& neighbour) {
  auto by_label = map.find(label);
  if (by_label == map.end()) {
    return;
  }
  by_label->second.erase(neighbour);
  if (by_label->second.empty()) {
    map.erase(label);
  }
}

std::size_t count_entries(const LabelMap& map) {
  std::size_t count = 0;
  for (const auto& [label, inner] : map) {
    count += inner.size();
  }
  return count;
}

// Checks a record handed to fast_init/fast_init2.
void require_complete_record(const EdgePtr& record) {
  if (record == nullptr || record->data == nullptr || !record->data->is_object()) {
    throw std::invalid_argument("An edge record needs a JSON object as its data.");
  }
}

}  // namespace

std::string key_text(const Label& key) {
  if (!key.has_value()) {
    return "None";
  }
  std::string text = "'";
  for (char c : *key) {
    if (c == '\'' || c == '\\') {
      text += '\\';
    }
    text += c;
  }
  return text + "'";
}

MiniGraph::MiniGraph(const std::vector<NodeEntry>& nodes, const std::vector<EdgeEntry>& edges) {
  add_nodes(nodes);
  add_edges(edges);
}

MiniGraph MiniGraph::fast_init(const std::vector<NodeEntry>& nodes,
                               const std::optional<std::vector<EdgePtr>>& edges) {
  return from_records(nodes, edges, EdgeEnds::CREATED);
}

MiniGraph MiniGraph::fast_init2(const std::vector<NodeEntry>& nodes,
                                const std::optional<std::vector<EdgePtr>>& edges) {
  return from_records(nodes, edges, EdgeEnds::REQUIRED);
}

MiniGraph MiniGraph::from_records(const std::vector<NodeEntry>& nodes,
                                  const std::optional<std::vector<EdgePtr>>& edges,
                                  EdgeEnds ends) {
  MiniGraph graph(nodes);
  if (!edges) return graph;
  for (const EdgePtr& record : *edges) {
    require_complete_record(record);
    if (ends == EdgeEnds::CREATED) {
      graph.ensure_node(record->start);
      graph.ensure_node(record->end);
    } else {
      graph.find_node(record->start);
      graph.find_node(record->end);
    }
    graph.place_edge(record);
  }
  return graph;
}

void MiniGraph::add_node(const NodeId& node_id, DataMap data) {
  require_object(data, "A node's data must be a JSON object.");
  auto [slot, inserted] = graph_.try_emplace(node_id);
  NodeRecord& record = slot->second;
  if (inserted) {
    record.id = node_id;
    record.data = data != nullptr ? std::move(data) : std::make_shared<Json>(Json::object());
  } else if (data != nullptr) {
    merge_data(*record.data, *data);
  }
}

void MiniGraph::add_nodes(const std::vector<NodeEntry>& nodes) {
  for (const NodeEntry& entry : nodes) {
    add_node(entry.id, entry.data);
  }
}

void MiniGraph::remove_node(const NodeId& node_id) {
  NodeRecord& removed = find_node(node_id);
  for (const auto& [label, inner] : removed.outgoing) {
    for (const auto& [neighbour, record] : inner) {
      if (neighbour == node_id) {
        continue;
      }
      NodeRecord& other = find_node(neighbour);
      erase_entry(other.incoming, label, node_id);
      if (!record->directed) {
        erase_entry(other.outgoing, label, node_id);
      }
    }
  }
  for (const auto& [label, inner] : removed.incoming) {
    for (const auto& [neighbour, record] : inner) {
      if (neighbour == node_id) {
        continue;
      }
      NodeRecord& other = find_node(neighbour);
      erase_entry(other.outgoing, label, node_id);
      if (!record->directed) {
        erase_entry(other.incoming, label, node_id);
      }
    }
  }
  graph_.erase(node_id);
}

const NodeRecord& MiniGraph::node(const NodeId& node_id) const { return find_node(node_id); }

std::vector<std::pair<NodeId, DataMap>> MiniGraph::nodes() const {
  std::vector<std::pair<NodeId, DataMap>> result;
  result.reserve(graph_.size());
  for (const auto& [id, record] : graph_) {
    result.emplace_back(id, record.data);
  }
  return result;
}

void MiniGraph::add_edge(const NodeId& start, const NodeId& end, const Label& label, DataMap data,
                         bool directed) {
  EdgeField label_field = nullptr;
  if (label.has_value()) {
    label_field = *label;
  }
  add_edges({EdgeEntry{start, end, label_field, std::move(data), directed}});
}

void MiniGraph::add_edges(const std::vector<EdgeEntry>& edges) {
  for (const EdgeEntry& entry : edges) {
    EdgePtr record = record_from_entry(entry);
    ensure_node(record->start);
    ensure_node(record->end);
    place_edge(record);
  }
}

void MiniGraph::remove_edge(const NodeId& start, const NodeId& end, const Label& label,
                            std::optional<bool> directed) {
  const EdgePtr record = edge(start, end, label, directed);
  NodeRecord& start_node = find_node(start);
  NodeRecord& end_node = find_node(end);
  erase_entry(start_node.outgoing, label, end);
  erase_entry(end_node.incoming, label, start);
  if (!record->directed && start != end) {
    erase_entry(end_node.outgoing, label, start);
    erase_entry(start_node.incoming, label, end);
  }
}

EdgePtr MiniGraph::edge(const NodeId& start, const NodeId& end, const Label& label,
                        std::optional<bool> directed) const {
  const NodeRecord& start_node = find_node(start);
  auto by_label = start_node.outgoing.find(label);
  if (by_label == start_node.outgoing.end()) {
    throw_key_not_found(label);
  }
  auto by_end = by_label->second.find(end);
  if (by_end == by_label->second.end()) {
    throw_key_not_found(end);
  }
  if (directed.has_value() && *directed != by_end->second->directed) {
    throw DirectedFlagMismatch();
  }
  return by_end->second;
}

std::vector<EdgePtr> MiniGraph::edges() const {
  std::vector<EdgePtr> result;
  for (const auto& [id, node_record] : graph_) {
    for (const auto& [label, inner] : node_record.outgoing) {
      for (const auto& [neighbour, record] : inner) {
        if (record->directed || record->start == id) {
          result.push_back(record);
        }
      }
    }
  }
  return result;
}

std::size_t MiniGraph::size() const { return edges().size(); }

std::size_t MiniGraph::degree(const NodeId& node_id) const {
  const NodeRecord& record = find_node(node_id);
  std::size_t count = count_entries(record.outgoing);
  for (const auto& [label, inner] : record.incoming) {
    for (const auto& [neighbour, edge_record] : inner) {
      if (edge_record->directed || edge_record->start == edge_record->end) {
        ++count;
      }
    }
  }
  return count;
}

std::size_t MiniGraph::out_degree(const NodeId& node_id) const {
  return count_entries(find_node(node_id).outgoing);
}

std::size_t MiniGraph::in_degree(const NodeId& node_id) const {
  return count_entries(find_node(node_id).incoming);
}

MiniGraph MiniGraph::subgraph(const std::vector<NodeId>& node_ids) const {
  for (const NodeId& id : node_ids) {
    find_node(id);
  }
  const std::unordered_set<NodeId> chosen(node_ids.begin(), node_ids.end());
  MiniGraph result;
  for (const NodeId& id : node_ids) {
    result.add_node(id, find_node(id).data);
  }
  for (const NodeId& id : node_ids) {
    for (const auto& [label, inner] : find_node(id).outgoing) {
      for (const auto& [neighbour, record] : inner) {
        if (chosen.contains(neighbour)) {
          result.add_edge(record->start, record->end, record->label, record->data,
                          record->directed);
        }
      }
    }
  }
  return result;
}

NodeRecord& MiniGraph::ensure_node(const NodeId& node_id) {
  auto [slot, inserted] = graph_.try_emplace(node_id);
  if (inserted) {
    slot->second.id = node_id;
    slot->second.data = std::make_shared<Json>(Json::object());
  }
  return slot->second;
}

NodeRecord& MiniGraph::find_node(const NodeId& node_id) {
  auto found = graph_.find(node_id);
  if (found == graph_.end()) {
    throw_key_not_found(node_id);
  }
  return found->second;
}

const NodeRecord& MiniGraph::find_node(const NodeId& node_id) const {
  auto found = graph_.find(node_id);
  if (found == graph_.end()) {
    throw_key_not_found(node_id);
  }
  return found->second;
}

void MiniGraph::place_edge(const EdgePtr& record) {
  NodeRecord& start = find_node(record->start);
  NodeRecord& end = find_node(record->end);
  const auto conflicts = [&record](const LabelMap& map, const NodeId& neighbour) {
    const EdgeRecord* stored = stored_record(map, record->label, neighbour);
    return stored != nullptr && stored->directed != record->directed;
  };
  const bool mirrored_conflict = !record->directed && (conflicts(end.outgoing, start.id) ||
                                                       conflicts(start.incoming, end.id));
  if (conflicts(start.outgoing, end.id) || conflicts(end.incoming, start.id) || mirrored_conflict) {
    throw MiniGraphError(CONFLICT_MESSAGE);
  }
  place_entry(start.outgoing, end.id, record);
  place_entry(end.incoming, start.id, record);
  if (!record->directed) {
    place_entry(end.outgoing, start.id, record);
    place_entry(start.incoming, end.id, record);
  }
}

}  // namespace quillbarrow
