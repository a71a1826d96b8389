"""The module as a whole: its docstring, attributes and registration order."""

import numpy as np
import pytest

import _tovrin
import tovrin

# The module's public registrations in order, one row per feature block of the
# module body (named after its registration function), in body order, with the
# numbers of classes, enumerations and function registrations the block makes.
# A name listed twice is a further overload of an existing function; a dotted
# name is registered inside its class.
REGISTRATION_ORDER = [
    ("routing_records", ["RouteResult", "ValidationReport"], 2, 0, 0),
    ("graph_class", ["Graph"], 1, 0, 0),
    ("ch_classes", ["CH", "CHQuery"], 2, 0, 0),
    ("routing_functions", ["build_ch", "route", "validate", "make_grid_graph", "make_random_graph",
        "make_tree_with_bridges", "dijkstra_pair"], 0, 0, 7),
    ("route_fragility", ["EdgeFragility", "FragilityResult", "AlternateRouteResult", "ShortcutIndex",
        "ViaPathConfig", "BernsteinConfig", "FragilityValidationReport", "route_fragility",
        "EdgeFragilityConfig", "EdgeFragilityResult", "edge_fragility", "batch_fragility",
        "find_alternative_routes", "hershberger_suri", "bernstein_approx", "validate_fragility",
        "validate_shortcut_interaction"], 9, 0, 8),
    ("polygons", ["Polygon", "Coord", "SubgraphResult", "extract_subgraph"], 3, 0, 1),
    ("network_metrics", ["algebraic_connectivity", "BetweennessConfig", "BetweennessResult",
        "edge_betweenness", "NetworkDisruption", "network_disruption", "edge_failure_round",
        "failure_sequence_from_probabilities"], 3, 0, 5),
    ("polyline_simplification", ["simplify_edge_geometry"], 0, 0, 1),
    ("endpoint_graph", ["graph_from_endpoints"], 0, 0, 1),
    ("capacity_spectral", ["capacity_weighted_importance", "KirchhoffConfig", "kirchhoff_index",
        "natural_connectivity"], 1, 0, 3),
    ("county_index", ["CountyFragilityWeights", "CountyFragilityConfig", "CountyFragilityResult",
        "county_fragility_index", "AnalysisContextConfig", "AnalysisContext", "build_analysis_context",
        "county_fragility_with_context"], 5, 0, 3),
    ("bridges", ["BridgeResult", "EdgeBridgeInfo", "bridge_edge_info"], 2, 0, 1),
    ("landmarks", ["LandmarkData", "precompute_landmarks", "FilterConfig", "FilteredFragilityResult",
        "filtered_route_fragility"], 3, 0, 2),
    ("stratified_sampling", ["SamplingConfig", "stratified_sample"], 1, 0, 1),
    ("ch_build_config", ["CHBuildConfig", "build_ch_with_config"], 1, 0, 1),
    ("location_fragility", ["SelectionStrategy", "LocationFragilityConfig", "LocationKLevel",
        "LocationFragilityResult", "location_fragility"], 3, 1, 1),
    ("elevation", ["ElevationData", "elevation_from_array", "load_srtm_elevation", "save_elevation",
        "load_elevation", "ClosureRiskTier", "ClosureRiskConfig", "ClosureRiskData", "classify_closure_risk",
        "seasonal_weight_multipliers"], 3, 1, 6),
    ("snap_quality", ["SnapQualityReport", "snap_quality"], 1, 0, 1),
    ("simplification", ["StageReport", "DegradationReport", "EdgeGeometry", "SimplificationConfig",
        "SimplificationResult", "simplify_graph"], 5, 0, 1),
    ("edge_categories", ["EdgeCategoryLabels", "make_category_filter", "BridgeType", "BridgeClassification",
        "classify_bridges"], 2, 1, 2),
    ("scenarios", ["ScenarioConfig", "ScenarioResult", "scenario_fragility", "edges_in_polygon",
        "hazard_edge_probabilities"], 2, 0, 3),
    ("stochastic_fragility", ["StochasticTarget", "StochasticFragilityConfig", "StochasticFragilityResult",
        "stochastic_fragility"], 2, 1, 1),
    ("cascades", ["CascadeCapacity", "CascadeFragilityConfig", "CascadeFragilityResult", "CascadeAlphaPoint",
        "cascade_fragility", "cascade_vs_alpha"], 3, 1, 2),
    ("ensembles", ["EnsembleConfig", "UncertaintyResult", "ensemble_fragility", "WeightSensitivityConfig",
        "WeightSensitivityResult", "weight_sensitivity"], 4, 0, 2),
    ("edge_confidence", ["EdgeConfidence", "estimate_osm_confidence", "confidence_from_array"], 1, 0, 2),
    ("tiled_fragility", ["TileConfig", "TileResult", "TiledFragilityResult", "tiled_fragility_analysis"], 3,
        0, 1),
    ("progressive_fragility", ["RecomputeMode", "ProgressiveFragilityConfig", "KLevelResult",
        "ProgressiveFragilityResult", "progressive_fragility"], 3, 1, 1),
    ("edge_sampler", ["SamplingStrategy", "SamplerConfig", "EdgeSampler"], 2, 1, 0),
    ("regions", ["AssignmentConfig", "RegionSpec", "RegionAssignment", "GeoJSONLoadConfig",
        "assign_nodes_to_regions", "load_regions_geojson", "boundary_nodes", "load_tiger_counties",
        "load_tiger_states", "load_tiger_cbsas", "load_tiger_places", "load_tiger_urban_areas", "RegionPair",
        "BorderEdgeSummary", "BorderEdgeResult", "summarize_border_edges", "CoarseningConfig",
        "CoarseningResult", "coarsen_graph"], 9, 0, 10),
    ("blocked_queries", ["BlockedCHQuery", "edges_in_polygon", "outgoing_edges"], 1, 0, 2),
    ("road_loader", ["SpeedProfile", "OSMConfig", "load_osm_graph", "EdgeMetadata",
        "load_osm_graph_with_metadata", "CapacityConfig", "estimate_capacity"], 4, 0, 3),
    ("result_writers", ["route_to_geojson", "location_fragility_to_geojson", "write_fragility_jsonl"], 0, 0,
        3),
    ("module_attributes", ["HAS_ARROW", "HAS_OPENMP"], 0, 0, 0),
    ("thread_controls", ["max_threads", "set_max_threads"], 0, 0, 2),
    ("region_file", ["save_region_assignment", "load_region_assignment"], 0, 0, 2),
    ("reduced_graph", ["ReducedGraphConfig", "ReducedGraphConfig.Centrality", "ReducedGraph",
        "build_reduced_geography_graph"], 2, 1, 1),
    ("inter_region", ["InterRegionFragilityConfig", "InterRegionLevel", "InterRegionPairResult",
        "InterRegionFragilityResult", "inter_region_fragility"], 4, 0, 1),
    ("dataset_catalog", ["DatasetKind", "Domain", "Geometry", "Temporal", "Coverage", "Access", "Feature",
        "DatasetInfo", "dataset_catalog"], 1, 7, 1),
    ("network_loaders", ["ItdkLinkExpansion", "ItdkConfig", "GtfsCapacityModel", "GtfsConfig",
        "load_gridsfm_network", "load_opfdata_graph", "load_openflights_network",
        "load_openflights_network_ex", "load_caida_itdk", "load_gtfs_network"], 3, 1, 6),
]


def kind_of(obj):
    if hasattr(obj, "__members__"):
        return "enumeration"
    if isinstance(obj, type):
        return "class"
    if callable(obj):
        return "function"
    return "attribute"


def lookup(dotted):
    obj = _tovrin
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


def public_names(module):
    return [n for n in vars(module) if not n.startswith("__")]


def test_names_in_registration_order():
    expected = []
    for _, names, *_ in REGISTRATION_ORDER:
        expected += [n for n in names if "." not in n and n not in expected]
    assert public_names(_tovrin) == expected


@pytest.mark.parametrize("block, names, classes, enumerations, functions", REGISTRATION_ORDER,
                         ids=[row[0] for row in REGISTRATION_ORDER])
def test_block_registers_its_kinds(block, names, classes, enumerations, functions):
    kinds = [kind_of(lookup(n)) for n in names]
    assert (kinds.count("class"), kinds.count("enumeration"), kinds.count("function")) == (
        classes, enumerations, functions)


def test_totals_of_the_rows():
    assert len(REGISTRATION_ORDER) == 39
    assert sum(row[2] for row in REGISTRATION_ORDER) == 91
    assert sum(row[3] for row in REGISTRATION_ORDER) == 16
    assert sum(row[4] for row in REGISTRATION_ORDER) == 88
    names = [n for _, row_names, *_ in REGISTRATION_ORDER for n in row_names]
    top_level = {n for n in names if "." not in n}
    functions = {n for n in names if n[0].islower()}
    assert len(functions) == 87
    assert len(names) - len(top_level) == 2  # the nested Centrality and the second edges_in_polygon
    assert len(top_level) == 195


def test_totals_of_the_module():
    kinds = [kind_of(getattr(_tovrin, n)) for n in public_names(_tovrin)]
    assert kinds.count("class") == 91
    assert kinds.count("enumeration") == 15  # the sixteenth is nested in ReducedGraphConfig
    assert kinds.count("function") == 87
    assert kinds.count("attribute") == 2
    assert len(kinds) == 195


def test_centrality_only_inside_its_class():
    centrality = _tovrin.ReducedGraphConfig.Centrality
    assert kind_of(centrality) == "enumeration"
    assert centrality.__qualname__ == "ReducedGraphConfig.Centrality"
    assert centrality.PROVIDED.value == 2
    assert not hasattr(_tovrin, "Centrality")
    assert all(getattr(_tovrin, n) is not centrality for n in public_names(_tovrin))


def all_enumerations():
    found = [getattr(_tovrin, n) for n in public_names(_tovrin) if kind_of(getattr(_tovrin, n)) == "enumeration"]
    return found + [_tovrin.ReducedGraphConfig.Centrality]


def test_no_enumeration_member_at_module_level():
    members = {name for enum in all_enumerations() for name in enum.__members__}
    assert "LOW" in members and "PROVIDED" in members
    assert members.isdisjoint(vars(_tovrin))
    for n in public_names(_tovrin):
        obj = getattr(_tovrin, n)
        assert not any(isinstance(obj, enum) for enum in all_enumerations()), n


def test_docstring_and_attributes():
    assert _tovrin.__name__ == "_tovrin"
    assert _tovrin.__doc__ == "Tovrin: Graph Routing and Vulnerability Analysis Library"
    assert _tovrin.HAS_ARROW is False
    assert _tovrin.HAS_OPENMP is True


def test_everything_belongs_to_the_module():
    for name in public_names(_tovrin):
        obj = getattr(_tovrin, name)
        if kind_of(obj) != "attribute":
            assert obj.__module__ == "_tovrin", name
    assert _tovrin.ReducedGraphConfig.Centrality.__module__ == "_tovrin"


EDGES_IN_POLYGON_DOC = """edges_in_polygon(*args, **kwargs)
Overloaded function.

1. edges_in_polygon(graph: _tovrin.Graph, polygon: _tovrin.Polygon) -> list[tuple[int, int]]

Find graph edges within a polygon (for hazard footprint conversion)

2. edges_in_polygon(graph: _tovrin.Graph, polygon: _tovrin.Polygon) -> list[tuple[int, int]]

Find all graph edges whose both endpoints fall within a polygon
"""


def test_edges_in_polygon_has_two_overloads_of_one_signature():
    assert _tovrin.edges_in_polygon.__doc__ == EDGES_IN_POLYGON_DOC
    # two roads, only the first inside the square
    src = np.array([[0.1, 0.1], [5.0, 5.0]])
    tgt = np.array([[0.2, 0.2], [5.1, 5.1]])
    graph = _tovrin.graph_from_endpoints(src, tgt, np.array([1.0, 1.0]), 6, True)
    square = _tovrin.Polygon()
    square.vertices = [_tovrin.Coord(0.0, 0.0), _tovrin.Coord(0.0, 1.0), _tovrin.Coord(1.0, 1.0),
                       _tovrin.Coord(1.0, 0.0)]
    src_nodes, tgt_nodes, _ = graph.to_coo()
    inside = [(int(s), int(t)) for s, t in zip(src_nodes, tgt_nodes)
              if graph.node_coordinates()[s][0] < 1.0 and graph.node_coordinates()[t][0] < 1.0]
    assert len(inside) == 1
    assert _tovrin.edges_in_polygon(graph, square) == inside


def test_package_reexports_the_extension():
    for name in public_names(_tovrin):
        assert getattr(tovrin, name) is getattr(_tovrin, name)
    assert tovrin.__doc__ == _tovrin.__doc__
