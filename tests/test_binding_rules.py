"""Rules that hold over the whole module: quoted docstrings, classes that
Python cannot construct, the enumerations' operators, and the integer
properties of the configuration classes."""

import operator
import pickle

import pytest

import _tovrin
from specimens import writable_properties


def lookup(dotted):
    obj = _tovrin
    for part in dotted.split("."):
        obj = vars(obj)[part] if part in vars(obj) and isinstance(vars(obj)[part], property) else getattr(obj, part)
    return obj


def public_names():
    return [n for n in vars(_tovrin) if not n.startswith("__")]


# Every docstring registered with a function, method or property, in full.
DOCSTRINGS = [
    ('edges_in_polygon', 'Find graph edges within a polygon (for hazard footprint conversion)'),
    ('edges_in_polygon', 'Find all graph edges whose both endpoints fall within a polygon'),
    ('route_fragility', 'Compute edge fragility for every edge on the shortest s-t path'),
    ('batch_fragility', 'Batch fragility for multiple O-D pairs (parallelized with OpenMP)'),
    ('edge_fragility',
     'Per-edge fragility over the whole graph: path-inflation ratio (INF for bridges) plus '
     'stranded cut size, one entry per edge in CSR order (aligned with Graph.to_coo()).'),
    ('route_to_geojson',
     'Serialize a route path to a GeoJSON LineString Feature (string). If a FragilityResult is '
     'supplied, its bottleneck/distance properties are attached.'),
    ('location_fragility_to_geojson',
     'Serialize a LocationFragilityResult to a GeoJSON FeatureCollection (string).'),
    ('write_fragility_jsonl',
     'Write batch fragility results to JSON Lines (.jsonl). Always available (no Arrow).'),
    ('simplify_graph', 'Simplify graph with configurable pruning and degradation estimation'),
    ('EdgeGeometry.offsets', 'Prefix-sum offsets into points; size edge_count+1 (empty when no geometry).'),
    ('EdgeGeometry.points', 'All polyline vertices as an (M, 2) array of [lat, lon].'),
    ('EdgeGeometry.polyline', "Edge e's polyline as a (k, 2) array of [lat, lon]."),
    ('simplify_edge_geometry', 'Douglas-Peucker downscale of per-edge geometry (degrees; endpoints kept).'),
    ('make_category_filter', 'Create edge filter predicate from category labels'),
    ('snap_quality', 'Generate snap quality report from batch results'),
    ('hershberger_suri', 'Exact replacement paths via Hershberger-Suri SPT sensitivity analysis'),
    ('bernstein_approx', "(1+epsilon)-approximate replacement paths via Bernstein's method"),
    ('find_alternative_routes', 'Find alternative routes via the via-path method (Abraham et al.)'),
    ('filtered_route_fragility', 'Route fragility with filter-then-verify pipeline'),
    ('validate_fragility', 'Validate route_fragility against naive leave-one-out Dijkstra'),
    ('validate_shortcut_interaction',
     'Validate blocked CH query against reference Dijkstra on uncontracted graph'),
    ('build_ch', 'Build contraction hierarchy from graph'),
    ('build_ch_with_config', 'Build CH with custom configuration'),
    ('max_threads', 'Maximum number of threads the parallel kernels may use.'),
    ('set_max_threads',
     'Cap the threads used by the parallel kernels (>=1). Useful for reproducible runs and to '
     'avoid oversubscription under a process pool.'),
    ('Graph.__init__', 'Create graph from CSR arrays (offsets, targets, weights)'),
    ('Graph.from_edges', 'Create from list of (source, target, weight) tuples'),
    ('Graph.from_coo',
     'Build a graph from COO arrays (sources, targets, weights) plus an optional (N, 2) [lat, '
     'lon] coordinate array. The inverse of to_coo().'),
    ('Graph.has_coordinates', 'True if per-node (lat, lon) coordinates are available (e.g. from OSM).'),
    ('Graph.node_coordinates',
     'Per-node coordinates as an (N, 2) array of [lat, lon]. Returns a (0, 2) array when the '
     'graph has no coordinates.'),
    ('Graph.to_coo',
     'Edges in coordinate (COO) form: (sources, targets, weights) as three parallel arrays in '
     'CSR edge order. Mirrors the order of metadata tags.'),
    ('CHQuery.distance_matrix', 'Compute distance matrix, returns numpy array (origins x destinations)'),
    ('extract_subgraph', 'Extract subgraph within polygon boundary'),
    ('graph_from_endpoints',
     'Build a Graph from per-edge endpoint (lat, lon) arrays, snapping shared nodes.'),
    ('BlockedCHQuery.distance_blocking', 'Distance query with blocked edges'),
    ('outgoing_edges', 'Get outgoing edges as (target, weight) pairs'),
    ('scenario_fragility', 'Compare baseline vs scenario fragility with blocked edges'),
    ('hazard_edge_probabilities',
     'Per-edge failure probability (CSR order) from (polygon, prob) zones; both endpoints '
     'inside, max wins, bbox-prefiltered.'),
    ('ensemble_fragility', 'Run county_fragility_index N times with different seeds for variance estimation'),
    ('weight_sensitivity', 'One-at-a-time weight perturbation analysis for composite index stability'),
    ('stochastic_fragility',
     'Distribution of fragility under independent per-edge failures (edge fails w.p. '
     'edge_probabilities[e]). Monte Carlo over realizations; measures distance inflation + '
     'disconnection across probe O-D pairs. Feed floodplain / hazard-derived probabilities in as '
     'the array.'),
    ('cascade_fragility',
     'Motter-Lai cascading edge failure (experimental). Load = betweenness, capacity = '
     '(1+alpha)*initial_load (or PCE-weighted); iterate to a fixed point.'),
    ('cascade_vs_alpha', 'Sweep alpha: cascade fraction + iteration count per tolerance value.'),
    ('EdgeMetadata.keys',
     "Available tag keys, e.g. ['bridge', 'highway', 'lanes', 'maxspeed', 'name', ...]."),
    ('EdgeMetadata.get',
     'Per-edge values for `key` in CSR edge order (empty string where the tag is absent on that '
     'edge). Returns an empty list if no edge carries the key.'),
    ('load_osm_graph',
     'Load a road network from an OpenStreetMap file: PBF, XML, O5M or OPL, plain, gzip or bzip2, told apart '
     'by the file name.'),
    ('load_osm_graph_with_metadata',
     'Load an OpenStreetMap file (PBF, XML, O5M or OPL, plain, gzip or bzip2), returning (Graph, '
     'EdgeMetadata). The metadata preserves per-edge OSM '
     'tags (highway, lanes, maxspeed, name, surface, bridge, tunnel, ref) in CSR edge order, '
     'aligned with Graph.to_coo().'),
    ('dataset_catalog',
     'The catalog of the twelve outside datasets the library is designed for, as a list of DatasetInfo; '
     'seven have a loader in the module. Pure metadata: it opens no file and does not tell whether a dataset '
     'is present on this machine.'),
    ('CapacityConfig.per_lane_capacity', 'PCE/hour/lane by OSM highway class (overridable / sweepable).'),
    ('CapacityConfig.default_lanes', 'Assumed lane count by highway class when the `lanes` tag is absent.'),
    ('CapacityConfig.fallback_capacity', 'Capacity for unmapped highway classes.'),
    ('CapacityConfig.hcm', 'Citable HCM-style defaults (motorway ~2200 down to service ~400 PCE/h/lane).'),
    ('estimate_capacity',
     'Per-edge capacity (PCE/hour) in CSR edge order (aligned with Graph.to_coo()): lanes x '
     'per-lane-capacity(highway class). Feed the result into fragility ranking as an '
     'edge_capacity array. The constants are a disclosed, sweepable assumption.'),
    ('classify_bridges', 'Classify bridges as structural or filter-induced'),
    ('estimate_osm_confidence', 'Estimate per-edge confidence from OSM metadata heuristics'),
    ('confidence_from_array', 'Create EdgeConfidence from a flat array'),
    ('county_fragility_index', 'Compute county-level fragility index within polygon'),
    ('build_analysis_context', 'Build cached analysis context for repeated fragility computations'),
    ('county_fragility_with_context', 'County fragility using pre-built analysis context'),
    ('location_fragility', 'Compute isolation risk for a location using Dijkstra + incremental SSSP'),
    ('tiled_fragility_analysis', 'Run location_fragility across a spatial grid for fragility field mapping'),
    ('BetweennessConfig.edge_capacity',
     "Optional per-edge capacity (CSR order); when set, the result's `criticality` = betweenness "
     '/ capacity is populated.'),
    ('BetweennessResult.criticality',
     'Capacity-normalized betweenness (load/capacity); empty unless '
     'BetweennessConfig.edge_capacity was supplied.'),
    ('algebraic_connectivity', 'Compute Fiedler value (second smallest eigenvalue of Laplacian)'),
    ('edge_betweenness', "Compute edge betweenness centrality via Brandes' algorithm"),
    ('network_disruption',
     'Per-stage connectivity-loss curve + per-edge stranded round from a per-edge failure_round '
     'array (CSR order; NaN = never removed).'),
    ('edge_failure_round',
     'Per-edge removal stage (CSR order; NaN = survived) from a greedy removal_sequence.'),
    ('failure_sequence_from_probabilities',
     'Per-edge failure_round from per-edge probabilities (stochastic realization or exposure '
     'order; CSR edge order).'),
    ('capacity_weighted_importance',
     'Capacity-weighted edge importance = betweenness x capacity (CSR edge order). Ranks '
     'high-throughput corridors above low-capacity streets of equal betweenness. Complements '
     'BetweennessResult.criticality (betweenness / capacity).'),
    ('kirchhoff_index',
     'Compute Kirchhoff index exactly: n x the sum of 1/lambda over the non-zero Laplacian eigenvalues of '
     'the undirected, unweighted view (the sum of effective resistances over all node pairs); inf when that '
     'view is disconnected. The config is not read.'),
    ('natural_connectivity',
     'Compute natural connectivity, ln of the mean of exp(lambda) over the adjacency eigenvalues of the '
     'undirected, unweighted view: exact up to 64 nodes, above that a stochastic Lanczos quadrature estimate '
     'whose error shrinks as 1/sqrt(num_probes) (at the defaults it can be 10 % or more off).'),
    ('bridge_edge_info',
     'Per-edge bridge analysis in one Tarjan pass (no CH needed): for each CSR edge, whether it '
     'is a bridge and how many nodes it strands (the smaller side of its cut).'),
    ('precompute_landmarks', 'Precompute landmark distances for ALT lower bounds'),
    ('stratified_sample', 'Generate stratified O-D pairs for network-level fragility analysis'),
    ('assign_nodes_to_regions', 'Assign graph nodes to geographic boundary regions'),
    ('load_regions_geojson', 'Load boundary regions from a GeoJSON file'),
    ('boundary_nodes', 'Find nodes at region boundaries'),
    ('load_tiger_counties', 'Load TIGER county boundaries (GEOID/NAMELSAD)'),
    ('load_tiger_states', 'Load TIGER state boundaries (STATEFP/NAME)'),
    ('load_tiger_cbsas', 'Load TIGER CBSA boundaries (CBSAFP/NAME)'),
    ('load_tiger_places', 'Load TIGER place boundaries (GEOID/NAMELSAD)'),
    ('load_tiger_urban_areas', 'Load TIGER urban area boundaries (UACE10/NAME10)'),
    ('summarize_border_edges', 'Summarize edges crossing region boundaries'),
    ('coarsen_graph', 'Coarsen graph by collapsing regions to single nodes'),
    ('save_region_assignment', 'Save a RegionAssignment to a binary file'),
    ('load_region_assignment', 'Load a RegionAssignment from a binary file'),
    ('build_reduced_geography_graph',
     'Build a reduced graph from a RegionAssignment (adapter over build_reduced_graph)'),
    ('elevation_from_array', 'Create ElevationData from a vector of per-node elevations'),
    ('load_srtm_elevation', 'Load SRTM HGT elevation data for graph nodes'),
    ('classify_closure_risk', 'Classify closure risk tier for every edge'),
    ('seasonal_weight_multipliers', 'Compute seasonal weight multipliers from closure risk tiers'),
    ('load_gridsfm_network', 'Load a GridSFM power-grid model JSON -> (Graph, capacity in MVA).'),
    ('load_opfdata_graph', 'Load an OPFData example JSON -> (Graph, capacity in MVA).'),
    ('load_openflights_network', 'Load OpenFlights airports.dat + routes.dat -> (Graph, empty capacity).'),
    ('load_openflights_network_ex',
     'OpenFlights load that also returns node->IATA codes for the T-100 overlay.'),
    ('load_caida_itdk', 'Load a CAIDA ITDK release (ItdkConfig) -> (Graph, empty capacity).'),
    ('load_gtfs_network', 'Load a GTFS feed directory (GtfsConfig) -> (Graph, capacity in persons/hr).'),
    ('progressive_fragility',
     'Progressive elimination fragility: degradation curve under sequential edge removal'),
    ('inter_region_fragility', 'Progressive fragility analysis between adjacent regions on a ReducedGraph'),
]


@pytest.mark.parametrize("name, text", DOCSTRINGS, ids=[d[0] for d in DOCSTRINGS])
def test_docstring(name, text):
    doc = lookup(name).__doc__
    if "Overloaded function." in doc:
        assert "\n\n" + text + "\n" in doc
    else:
        assert doc.rstrip("\n").endswith(text), doc


# Records that only the library makes.
NO_CONSTRUCTOR = [
    "RouteResult", "ValidationReport", "CH", "EdgeFragility", "FragilityResult", "AlternateRouteResult",
    "FragilityValidationReport", "EdgeFragilityResult", "SubgraphResult", "BetweennessResult",
    "NetworkDisruption", "CountyFragilityResult", "AnalysisContext", "BridgeResult", "EdgeBridgeInfo",
    "LandmarkData", "FilteredFragilityResult", "LocationKLevel", "LocationFragilityResult", "ElevationData",
    "ClosureRiskData", "SnapQualityReport", "StageReport", "DegradationReport", "EdgeGeometry",
    "SimplificationResult", "BridgeClassification", "ScenarioResult", "StochasticFragilityResult",
    "CascadeFragilityResult", "CascadeAlphaPoint", "UncertaintyResult", "WeightSensitivityResult",
    "EdgeConfidence", "TileResult", "TiledFragilityResult", "KLevelResult", "ProgressiveFragilityResult",
    "RegionAssignment", "BorderEdgeSummary", "BorderEdgeResult", "CoarseningResult", "SpeedProfile",
    "EdgeMetadata", "ReducedGraph", "InterRegionLevel", "InterRegionPairResult", "InterRegionFragilityResult",
    "DatasetInfo",
]


@pytest.mark.parametrize("name", NO_CONSTRUCTOR)
def test_class_without_constructor(name):
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        getattr(_tovrin, name)()


def test_every_other_class_has_a_constructor():
    for name in public_names():
        cls = getattr(_tovrin, name)
        if isinstance(cls, type) and not hasattr(cls, "__members__") and name not in NO_CONSTRUCTOR:
            assert cls.__init__ is not object.__init__
            try:
                cls()
            except TypeError as e:
                assert "No constructor defined" not in str(e), name


ENUMERATIONS = [
    "SelectionStrategy", "ClosureRiskTier", "BridgeType", "StochasticTarget", "CascadeCapacity",
    "RecomputeMode", "SamplingStrategy", "ReducedGraphConfig.Centrality", "DatasetKind", "Domain", "Geometry",
    "Temporal", "Coverage", "Access", "Feature", "ItdkLinkExpansion",
]
ORDERED = {"Temporal", "Feature"}


def test_the_enumerations_are_all_there():
    assert len(ENUMERATIONS) == 16
    at_module = {n for n in public_names() if hasattr(getattr(_tovrin, n), "__members__")}
    assert at_module == {n for n in ENUMERATIONS if "." not in n}


@pytest.mark.parametrize("name", ENUMERATIONS)
def test_enumeration_members(name):
    enum = lookup(name)
    members = list(enum.__members__.values())
    assert len(members) >= 2
    for m in members:
        assert m != int(m) and not (m == int(m))
        assert enum(int(m)) == m and hash(enum(int(m))) == hash(m)
        assert pickle.loads(pickle.dumps(m)) == m
        assert m.name in enum.__members__ and m.value == int(m)
    unnamed = next(v for v in range(256) if v not in {int(m) for m in members})
    assert enum(unnamed).name == "???"
    assert int(enum(unnamed)) == unnamed


@pytest.mark.parametrize("name", ENUMERATIONS)
def test_enumeration_ordering_only_for_temporal_and_feature(name):
    enum = lookup(name)
    a, b = list(enum.__members__.values())[:2]
    other = _tovrin.BridgeType.STRUCTURAL if name != "BridgeType" else _tovrin.Domain(0)
    for op in (operator.lt, operator.le, operator.gt, operator.ge):
        if name in ORDERED:
            assert op(a, b) == op(int(a), int(b))
            for wrong in (int(b), other):
                with pytest.raises(TypeError, match="^Expected an enumeration of matching type!$"):
                    op(a, wrong)
        else:
            with pytest.raises(TypeError):
                op(a, b)


@pytest.mark.parametrize("name", ENUMERATIONS)
def test_enumeration_has_no_bitwise_operators(name):
    a, b = list(lookup(name).__members__.values())[:2]
    for op in (operator.and_, operator.or_, operator.xor):
        with pytest.raises(TypeError):
            op(a, b)
    with pytest.raises(TypeError):
        ~a


# (class, integer property, width): u32 node ids and counts, u64 seeds, i32 ids
# that may be negative.
INTEGER_PROPERTIES = [
    ("ViaPathConfig", "max_alternatives", "u32"),
    ("BetweennessConfig", "sample_sources", "u32"),
    ("BetweennessConfig", "seed", "u64"),
    ("KirchhoffConfig", "num_probes", "u32"),
    ("KirchhoffConfig", "seed", "u64"),
    ("CountyFragilityConfig", "betweenness_samples", "u32"),
    ("CountyFragilityConfig", "od_sample_count", "u32"),
    ("CountyFragilityConfig", "seed", "u64"),
    ("SamplingConfig", "total_samples", "u32"),
    ("SamplingConfig", "distance_strata", "u32"),
    ("SamplingConfig", "seed", "u64"),
    ("CHBuildConfig", "batch_size", "u32"),
    ("LocationFragilityConfig", "sample_count", "u32"),
    ("LocationFragilityConfig", "monte_carlo_runs", "u32"),
    ("LocationFragilityConfig", "betweenness_samples", "u32"),
    ("LocationFragilityConfig", "angular_bins", "u32"),
    ("LocationFragilityConfig", "seed", "u64"),
    ("SimplificationConfig", "degradation_samples", "u32"),
    ("SimplificationConfig", "seed", "u64"),
    ("StochasticFragilityConfig", "monte_carlo_runs", "u32"),
    ("StochasticFragilityConfig", "od_sample_count", "u32"),
    ("StochasticFragilityConfig", "center", "u32"),
    ("StochasticFragilityConfig", "seed", "u64"),
    ("CascadeFragilityConfig", "max_iterations", "u32"),
    ("EnsembleConfig", "num_runs", "u32"),
    ("EnsembleConfig", "base_seed", "u64"),
    ("WeightSensitivityConfig", "grid_points", "u32"),
    ("ProgressiveFragilityConfig", "k_max", "u32"),
    ("ProgressiveFragilityConfig", "monte_carlo_runs", "u32"),
    ("ProgressiveFragilityConfig", "base_seed", "u64"),
    ("SamplerConfig", "target_count", "u32"),
    ("SamplerConfig", "grid_rows", "u32"),
    ("SamplerConfig", "grid_cols", "u32"),
    ("SamplerConfig", "seed", "u64"),
    ("AssignmentConfig", "seed", "u64"),
    ("RegionPair", "region_a", "i32"),
    ("RegionPair", "region_b", "i32"),
    ("CoarseningConfig", "min_border_edges", "u32"),
    ("ReducedGraphConfig", "seed", "u64"),
    ("InterRegionFragilityConfig", "k_max", "u32"),
    ("InterRegionFragilityConfig", "monte_carlo_runs", "u32"),
    ("InterRegionFragilityConfig", "seed", "u64"),
]
RANGES = {"u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1), "i32": (-2**31, 2**31 - 1)}


@pytest.mark.parametrize("cls, field, width", INTEGER_PROPERTIES,
                         ids=[f"{c}.{f}" for c, f, _ in INTEGER_PROPERTIES])
def test_integer_property_takes_only_ints_of_its_width(cls, field, width):
    obj = getattr(_tovrin, cls)()
    low, high = RANGES[width]
    for good in (low, high):
        setattr(obj, field, good)
        assert getattr(obj, field) == good
    setattr(obj, field, 7)
    for bad in (low - 1, high + 1, 2.0):
        with pytest.raises(TypeError):
            setattr(obj, field, bad)
        assert getattr(obj, field) == 7


def test_every_integer_property_is_in_the_table():
    listed = {(c, f) for c, f, _ in INTEGER_PROPERTIES}
    for name, field, obj in writable_properties():
        if type(getattr(obj, field)) is int:
            assert (name, field) in listed, (name, field)


def test_no_class_has_a_docstring():
    for name in public_names():
        cls = getattr(_tovrin, name)
        if isinstance(cls, type) and not hasattr(cls, "__members__"):
            assert cls.__doc__ is None, name


# (class, property holding a bound record, an integer field of that record)
RECORD_PROPERTIES = [
    ("ScenarioConfig", "baseline", "seed"),
    ("ScenarioConfig", "hazard_footprint", None),
    ("EnsembleConfig", "base_config", "seed"),
    ("WeightSensitivityConfig", "base_config", "seed"),
    ("ProgressiveFragilityConfig", "base_config", "seed"),
    ("CascadeFragilityConfig", "betweenness_config", "seed"),
]


@pytest.mark.parametrize("cls, field, inner", RECORD_PROPERTIES, ids=[f"{c}.{f}" for c, f, _ in RECORD_PROPERTIES])
def test_none_for_a_record_property_is_a_runtime_error(cls, field, inner):
    obj = getattr(_tovrin, cls)()
    record = type(getattr(obj, field))()
    if inner:
        setattr(record, inner, 7)
    else:
        record.vertices = [_tovrin.Coord(1.0, 2.0)]
    setattr(obj, field, record)
    with pytest.raises(RuntimeError, match=f"^{cls}: {field} must not be None$"):
        setattr(obj, field, None)
    with pytest.raises(TypeError):
        setattr(obj, field, 7)
    kept = getattr(obj, field)
    if inner:
        assert getattr(kept, inner) == 7
    else:
        assert [(c.lat, c.lon) for c in kept.vertices] == [(1.0, 2.0)]
