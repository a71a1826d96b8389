"""The module as a whole: its docstring, attributes and registration order."""

import _tovrin
import tovrin

# The module's public names in registration order, one row per feature block
# of the module body (named after its registration function), in body order.
REGISTRATION_ORDER = [
    ("routing_records", ["RouteResult", "ValidationReport"]),
    ("graph_class", ["Graph"]),
    ("ch_classes", ["CH", "CHQuery"]),
    ("routing_functions", ["build_ch", "route", "validate", "make_grid_graph", "make_random_graph",
        "make_tree_with_bridges", "dijkstra_pair"]),
    ("route_fragility", ["EdgeFragility", "FragilityResult", "AlternateRouteResult", "ShortcutIndex", "ViaPathConfig",
        "BernsteinConfig", "FragilityValidationReport", "route_fragility", "EdgeFragilityConfig",
        "EdgeFragilityResult", "edge_fragility", "batch_fragility", "find_alternative_routes",
        "hershberger_suri", "bernstein_approx", "validate_fragility", "validate_shortcut_interaction"]),
    ("polygons", ["Polygon", "Coord", "SubgraphResult", "extract_subgraph"]),
    ("network_metrics", ["algebraic_connectivity", "BetweennessConfig", "BetweennessResult", "edge_betweenness",
        "NetworkDisruption", "network_disruption", "edge_failure_round",
        "failure_sequence_from_probabilities"]),
    ("polyline_simplification", ["simplify_edge_geometry"]),
    ("endpoint_graph", ["graph_from_endpoints"]),
    ("capacity_spectral", ["capacity_weighted_importance", "KirchhoffConfig", "kirchhoff_index", "natural_connectivity"]),
    ("county_index", ["CountyFragilityWeights", "CountyFragilityConfig", "CountyFragilityResult",
        "county_fragility_index", "AnalysisContextConfig", "AnalysisContext", "build_analysis_context",
        "county_fragility_with_context"]),
    ("bridges", ["BridgeResult", "EdgeBridgeInfo", "bridge_edge_info"]),
    ("landmarks", ["LandmarkData", "precompute_landmarks", "FilterConfig", "FilteredFragilityResult",
        "filtered_route_fragility"]),
    ("stratified_sampling", ["SamplingConfig", "stratified_sample"]),
    ("ch_build_config", ["CHBuildConfig", "build_ch_with_config"]),
    ("location_fragility", ["SelectionStrategy", "LocationFragilityConfig", "LocationKLevel",
        "LocationFragilityResult", "location_fragility"]),
    ("elevation", ["ElevationData", "elevation_from_array", "load_srtm_elevation", "save_elevation",
        "load_elevation", "ClosureRiskTier", "ClosureRiskConfig", "ClosureRiskData", "classify_closure_risk",
        "seasonal_weight_multipliers"]),
    ("snap_quality", ["SnapQualityReport", "snap_quality"]),
    ("simplification", ["StageReport", "DegradationReport", "EdgeGeometry", "SimplificationConfig",
        "SimplificationResult", "simplify_graph"]),
    ("edge_categories", ["EdgeCategoryLabels", "make_category_filter", "BridgeType", "BridgeClassification",
        "classify_bridges"]),
    ("scenarios", ["ScenarioConfig", "ScenarioResult", "scenario_fragility", "edges_in_polygon",
        "hazard_edge_probabilities"]),
    ("stochastic_fragility", ["StochasticTarget", "StochasticFragilityConfig", "StochasticFragilityResult",
        "stochastic_fragility"]),
    ("cascades", ["CascadeCapacity", "CascadeFragilityConfig", "CascadeFragilityResult", "CascadeAlphaPoint",
        "cascade_fragility", "cascade_vs_alpha"]),
    ("ensembles", ["EnsembleConfig", "UncertaintyResult", "ensemble_fragility", "WeightSensitivityConfig",
        "WeightSensitivityResult", "weight_sensitivity"]),
    ("edge_confidence", ["EdgeConfidence", "estimate_osm_confidence", "confidence_from_array"]),
    ("tiled_fragility", ["TileConfig", "TileResult", "TiledFragilityResult", "tiled_fragility_analysis"]),
    ("progressive_fragility", ["RecomputeMode", "ProgressiveFragilityConfig", "KLevelResult",
        "ProgressiveFragilityResult", "progressive_fragility"]),
    ("edge_sampler", ["SamplingStrategy", "SamplerConfig", "EdgeSampler"]),
    ("regions", ["AssignmentConfig", "RegionSpec", "RegionAssignment", "GeoJSONLoadConfig", "assign_nodes_to_regions",
        "load_regions_geojson", "boundary_nodes", "load_tiger_counties", "load_tiger_states", "load_tiger_cbsas",
        "load_tiger_places", "load_tiger_urban_areas", "RegionPair", "BorderEdgeSummary", "BorderEdgeResult",
        "summarize_border_edges", "CoarseningConfig", "CoarseningResult", "coarsen_graph"]),
    # the blocked-query block's second edges_in_polygon is an overload of the existing name
    ("blocked_queries", ["BlockedCHQuery", "outgoing_edges"]),
    ("road_loader", ["SpeedProfile", "OSMConfig", "load_osm_graph", "EdgeMetadata", "load_osm_graph_with_metadata"]),
    ("road_capacity", ["CapacityConfig", "estimate_capacity"]),
    ("result_writers", ["route_to_geojson", "location_fragility_to_geojson", "write_fragility_jsonl"]),
    ("module_attributes", ["HAS_ARROW", "HAS_OPENMP"]),
    ("thread_controls", ["max_threads", "set_max_threads"]),
    ("region_file", ["save_region_assignment", "load_region_assignment"]),
    ("reduced_graph", ["ReducedGraphConfig", "ReducedGraph", "build_reduced_geography_graph"]),
    ("inter_region", ["InterRegionFragilityConfig", "InterRegionLevel", "InterRegionPairResult",
        "InterRegionFragilityResult", "inter_region_fragility"]),
    ("dataset_catalog", ["DatasetKind", "Domain", "Geometry", "Temporal", "Coverage", "Access", "Feature",
                         "DatasetInfo", "dataset_catalog"]),
    ("network_loaders", ["ItdkLinkExpansion", "ItdkConfig", "GtfsCapacityModel", "GtfsConfig", "load_gridsfm_network", "load_opfdata_graph", "load_openflights_network",
                         "load_openflights_network_ex", "load_caida_itdk", "load_gtfs_network"]),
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
