"""One object of every class of the module, for tests that must try a route
on every class (and the fuzz runs that do the same). Built from a small grid
of two regions side by side, so that each analysis has something to find.

`specimens()` maps a dotted class name to an object of exactly that class;
a class that no call returns an object of is absent.
"""

import os

import numpy as np

import _tovrin as tv
from oracles import polygon


def module_classes():
    """Every class of the module, nested classes included, by dotted name."""
    found = {}

    def walk(scope, prefix):
        for name in dir(scope):
            obj = getattr(scope, name)
            if isinstance(obj, type) and obj.__module__ == "_tovrin" and name != "__class__":
                dotted = prefix + name
                if dotted not in found:
                    found[dotted] = obj
                    walk(obj, dotted + ".")

    walk(tv, "")
    return found


def writable_properties():
    """(class name, attribute, object) for every read-write property of the
    top-level classes that can be made without arguments, enumerations left
    out; the object is one default-made instance of the class."""
    found = []
    for name in dir(tv):
        cls = getattr(tv, name)
        if not isinstance(cls, type) or hasattr(cls, "__members__"):
            continue
        try:
            obj = cls()
        except TypeError:
            continue
        for attr in dir(cls):
            field = getattr(cls, attr, None)
            if not attr.startswith("_") and isinstance(field, property) and field.fset is not None:
                found.append((name, attr, obj))
    return found


def _square(lat0, lon0, size):
    return polygon([(lat0, lon0), (lat0, lon0 + size), (lat0 + size, lon0 + size), (lat0 + size, lon0)])


def _two_regions():
    """Two 3 x 3 grids 0.01 degrees apart, joined by two-way roads on every row."""
    coords, arcs = [], []
    for g in range(2):
        base = 9 * g
        for r in range(3):
            for c in range(3):
                coords.append((0.001 * r, 0.01 * g + 0.001 * c))
                node = base + 3 * r + c
                if c < 2:
                    arcs += [(node, node + 1, 1.0 + r), (node + 1, node, 1.5 + c)]
                if r < 2:
                    arcs += [(node, node + 3, 2.0 + c), (node + 3, node, 1.0 + r)]
    for r in range(3):
        arcs += [(3 * r + 2, 9 + 3 * r, 4.0), (9 + 3 * r, 3 * r + 2, 4.0)]
    s, t, w = zip(*arcs)
    return tv.Graph.from_coo(18, list(s), list(t), list(w), np.array(coords))


def specimens():
    found = {}

    def keep(obj):
        found.setdefault(type(obj).__qualname__, obj)
        return obj

    graph = keep(_two_regions())
    ch = keep(tv.build_ch(graph))
    index = keep(tv.ShortcutIndex(ch))
    keep(tv.CHQuery(ch))
    keep(tv.BlockedCHQuery(ch, index, graph))
    keep(tv.EdgeSampler(graph))
    keep(tv.route(tv.CHQuery(ch), 0, 17))
    keep(tv.validate(graph, tv.CHQuery(ch), "sampled", 5))
    fragility = keep(tv.route_fragility(ch, index, graph, 0, 17))
    keep(fragility.edge_fragilities[0])
    keep(tv.find_alternative_routes(ch, 0, 17)[0])
    keep(tv.validate_fragility(ch, index, graph, 3))
    keep(tv.edge_fragility(ch, index, graph))
    landmarks = keep(tv.precompute_landmarks(graph, 2))
    keep(tv.filtered_route_fragility(ch, index, graph, landmarks, 0, 17))
    whole = _square(-0.001, -0.001, 0.03)
    keep(tv.extract_subgraph(graph, whole))
    keep(tv.edge_betweenness(graph))
    keep(tv.bridge_edge_info(graph))
    keep(tv.classify_bridges(graph, lambda edge: True))
    keep(tv.network_disruption(graph, np.full(graph.edge_count, np.nan)))
    cascade = tv.CascadeFragilityConfig()
    keep(tv.cascade_fragility(graph, cascade))
    keep(tv.cascade_vs_alpha(graph, cascade, [0.5])[0])
    keep(tv.stochastic_fragility(graph, ch, index, [0.1] * graph.edge_count))

    county = tv.CountyFragilityConfig()
    county.boundary = whole
    county.od_sample_count = 10
    context = tv.AnalysisContextConfig()
    context.boundary = whole
    keep(tv.build_analysis_context(graph, ch, index, context))
    keep(tv.county_fragility_index(graph, ch, index, county))
    scenario = tv.ScenarioConfig()
    scenario.baseline = county
    scenario.blocked_edges = [(2, 9)]
    keep(tv.scenario_fragility(graph, ch, index, scenario))
    ensemble = tv.EnsembleConfig()
    ensemble.base_config = county
    ensemble.num_runs = 2
    keep(tv.ensemble_fragility(graph, ch, index, ensemble))
    weights = tv.WeightSensitivityConfig()
    weights.base_config = county
    keep(tv.weight_sensitivity(graph, ch, index, weights))
    progressive = tv.ProgressiveFragilityConfig()
    progressive.base_config = county
    progressive.k_max = 2
    progressive_result = keep(tv.progressive_fragility(graph, ch, index, progressive))
    keep(progressive_result.curve[0])

    location = tv.LocationFragilityConfig()
    location.center = tv.Coord(0.001, 0.011)
    location.radius_meters = 3000.0
    location_result = keep(tv.location_fragility(graph, ch, location))
    keep(location_result.curve[0])
    tiles = tv.TileConfig()
    tiles.max_lat, tiles.max_lon = 0.002, 0.012
    tiles.tile_size_meters = 2000.0
    tiles.location_config = location
    tiled = keep(tv.tiled_fragility_analysis(graph, ch, tiles))
    keep(tiled.tiles[0])

    regions = []
    for g in range(2):
        spec = tv.RegionSpec()
        spec.region_id = "R%d" % g
        spec.boundary = _square(-0.0005, 0.01 * g - 0.0005, 0.003)
        regions.append(spec)
    assignment = keep(tv.assign_nodes_to_regions(graph, regions))
    border = keep(tv.summarize_border_edges(graph, assignment))
    keep(tv.coarsen_graph(graph, assignment, border))
    reduced = keep(tv.build_reduced_geography_graph(graph, ch, assignment, border))
    inter = tv.InterRegionFragilityConfig()
    inter.k_max = 2
    inter_result = keep(tv.inter_region_fragility(reduced, inter))
    pair = keep(inter_result.pairs[0])
    keep(pair.curve[0])

    elevation = keep(tv.elevation_from_array([float(i) for i in range(graph.node_count)]))
    keep(tv.classify_closure_risk(graph, elevation))
    keep(tv.confidence_from_array([0.5] * graph.edge_count))
    simplified = keep(tv.simplify_graph(graph, ch, index))
    keep(simplified.degradation)
    keep(simplified.edge_geometry)
    keep(simplified.degradation.stages[0])
    keep(tv.snap_quality([]))
    keep(tv.dataset_catalog()[0])
    road = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "road_attributes.osm")
    keep(tv.load_osm_graph_with_metadata(road)[1])

    for name, cls in module_classes().items():
        if hasattr(cls, "__members__"):
            found.setdefault(name, next(iter(cls.__members__.values())))
        elif name not in found:
            try:
                found[name] = cls()
            except TypeError:
                pass
    return found
