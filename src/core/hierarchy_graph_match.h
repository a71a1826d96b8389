#pragma once
// Whether a hierarchy (and a shortcut index) describe a given graph. A
// hierarchy built from another graph with the same node count searches fine
// and gives that graph's answers, so analyses that take both check that they
// belong together.

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

// Throws std::invalid_argument (prefixed by `who`) unless every input arc the
// hierarchy keeps is an arc of `graph` with the same weight, and every finite
// arc of `graph` between two different nodes is matched by a hierarchy arc
// between the same ends that is no longer. Then the hierarchy's distances are
// the graph's. The answer is remembered for the pair's serial numbers, so
// repeated calls with the same two objects cost a lookup; a graph whose
// weights are written in place has a new serial and is checked again.
void check_hierarchy_matches_graph(const ContractionResult& ch, const ArrayGraph& graph, const char* who);

// What a blocked search over the three needs: throws std::invalid_argument
// (prefixed by `who`) unless the index was built from `ch`, `ch` was built
// from the graph (check_hierarchy_matches_graph) and the hierarchy carries its
// shortcut map.
void check_hierarchy_index_and_graph_match(const ContractionResult& ch, const ShortcutIndex& index,
                                           const ArrayGraph& graph, const char* who);

}  // namespace tovrin
