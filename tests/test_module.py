"""The module as a whole: its docstring, attributes and registration order."""

import _tovrin
import tovrin

# The module's public names in registration order, one row per step of the
# module body that has landed. A later feature adds its row (or completes one).
REGISTRATION_ORDER = [
    (1, ["RouteResult", "ValidationReport"]),
    (2, ["Graph"]),
    (3, ["CH", "CHQuery"]),
    (4, ["build_ch", "route", "validate", "make_grid_graph", "make_random_graph",
         "make_tree_with_bridges", "dijkstra_pair"]),
    (5, ["EdgeFragility", "FragilityResult", "AlternateRouteResult", "ShortcutIndex", "ViaPathConfig",
         "BernsteinConfig", "FragilityValidationReport", "route_fragility", "EdgeFragilityConfig",
         "EdgeFragilityResult", "edge_fragility", "batch_fragility", "find_alternative_routes",
         "hershberger_suri", "bernstein_approx", "validate_fragility", "validate_shortcut_interaction"]),
    (6, ["Polygon", "Coord", "SubgraphResult", "extract_subgraph"]),
    (7, ["algebraic_connectivity", "BetweennessConfig", "BetweennessResult", "edge_betweenness",
         "NetworkDisruption", "network_disruption", "edge_failure_round",
         "failure_sequence_from_probabilities"]),
    (9, ["graph_from_endpoints"]),
    (10, ["capacity_weighted_importance", "KirchhoffConfig", "kirchhoff_index", "natural_connectivity"]),
    (12, ["BridgeResult", "EdgeBridgeInfo", "bridge_edge_info"]),
    (13, ["LandmarkData", "precompute_landmarks", "FilterConfig", "FilteredFragilityResult",
          "filtered_route_fragility"]),
    (15, ["CHBuildConfig", "build_ch_with_config"]),
    (21, ["edges_in_polygon", "hazard_edge_probabilities"]),
    (22, ["StochasticTarget", "StochasticFragilityConfig", "StochasticFragilityResult",
          "stochastic_fragility"]),
    (23, ["CascadeCapacity", "CascadeFragilityConfig", "CascadeFragilityResult", "CascadeAlphaPoint",
          "cascade_fragility", "cascade_vs_alpha"]),
    # step 30's second edges_in_polygon joins the existing name as an overload
    (30, ["BlockedCHQuery", "outgoing_edges"]),
    (32, ["route_to_geojson", "write_fragility_jsonl"]),
    (33, ["HAS_ARROW", "HAS_OPENMP"]),
    (34, ["max_threads", "set_max_threads"]),
]


def public_names(module):
    return [n for n in vars(module) if not n.startswith("__")]


def test_names_in_registration_order():
    expected = [name for _, names in REGISTRATION_ORDER for name in names]
    assert public_names(_tovrin) == expected


def test_docstring_and_attributes():
    assert _tovrin.__name__ == "_tovrin"
    assert _tovrin.__doc__ == "Tovrin: Graph Routing and Vulnerability Analysis Library"
    assert _tovrin.HAS_ARROW is False
    assert _tovrin.HAS_OPENMP is True


def test_classes_belong_to_the_module():
    for name in public_names(_tovrin):
        obj = getattr(_tovrin, name)
        if isinstance(obj, type):
            assert obj.__module__ == "_tovrin", name


def test_package_reexports_the_extension():
    for name in public_names(_tovrin):
        assert getattr(tovrin, name) is getattr(_tovrin, name)
    assert tovrin.__doc__ == _tovrin.__doc__
