"""The analysis context: the cached area preparation (subgraph, degree-2
contraction, bridges, entry points) and the county index computed from it."""

import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as tv
from oracles import error_probe, polygon
from test_county_fragility import BOX, composite, config, coord_graph, stack


def context_config(ring=BOX, simplify=True):
    c = tv.AnalysisContextConfig()
    c.boundary = polygon(ring)
    c.simplify = simplify
    return c


def hub_ring(k):
    """A ring of k nodes inside with leaf spokes on three hubs (0, k/3, 2k/3),
    and one outside node joined to a plain ring node: the county index without
    a context counts that ring node as an entry point; the contraction removes it."""
    hubs = (0, k // 3, 2 * k // 3)
    ring = [(0.5 * math.cos(2 * math.pi * i / k), 0.5 * math.sin(2 * math.pi * i / k)) for i in range(k)]
    spokes = [(0.3 * math.cos(2 * math.pi * h / k), 0.3 * math.sin(2 * math.pi * h / k)) for h in hubs]
    roads = [(i, (i + 1) % k, 1.0 + (i % 3)) for i in range(k)]
    roads += [(h, k + j) for j, h in enumerate(hubs)] + [(k // 6, k + 3)]
    g, _ = coord_graph(ring + spokes + [(5.0, 5.0)], roads)
    return stack(g)


def test_config_defaults():
    c = tv.AnalysisContextConfig()
    assert c.simplify is True and c.boundary.vertices == []
    with pytest.raises(TypeError, match="No constructor defined!$"):
        tv.AnalysisContext()


def test_simplified_context_works_on_the_contracted_area():
    s = hub_ring(120)
    ctx = tv.build_analysis_context(*s, context_config())
    assert ctx.valid() and ctx.simplified
    r = tv.county_fragility_with_context(*s, config(), ctx)
    # Working graph: the hub triangle (each side a contracted chain, both ways) and three spokes.
    assert (r.subgraph_nodes, r.subgraph_edges) == (6, 12)
    assert r.bridges.bridges == [(0, 3), (1, 4), (2, 5)]
    # The ring node with the outside neighbour was contracted: no entry point, accessibility 0.
    assert r.entry_point_count == 0
    l2 = sorted(np.linalg.eigvalsh(nx.laplacian_matrix(nx.Graph(
        [(0, 1), (1, 2), (2, 0), (0, 3), (1, 4), (2, 5)])).toarray().astype(float)))[1]
    assert r.composite_index == pytest.approx(composite(0.5, 1 / (1 + l2), 1.0, 0.5), rel=1e-12)
    plain = tv.county_fragility_index(*s, config())
    assert (plain.subgraph_nodes, plain.entry_point_count) == (124 - 1, 1)


@pytest.mark.parametrize("k, simplified", [(97, False), (98, True)])  # 100 and 101 area nodes
def test_only_areas_above_100_nodes_are_simplified(k, simplified):
    s = hub_ring(k)
    ctx = tv.build_analysis_context(*s, context_config())
    assert ctx.valid() and ctx.simplified is simplified
    r = tv.county_fragility_with_context(*s, config(), ctx)
    assert r.subgraph_nodes == (6 if simplified else k + 3)


def test_unsimplified_context_matches_the_plain_index_but_for_accessibility():
    s = hub_ring(120)
    ctx = tv.build_analysis_context(*s, context_config(simplify=False))
    assert ctx.valid() and not ctx.simplified
    cfg = config(betweenness_samples=0)
    a = tv.county_fragility_with_context(*s, cfg, ctx)
    b = tv.county_fragility_index(*s, cfg)
    assert (a.subgraph_nodes, a.subgraph_edges, a.entry_point_count, a.bridges.bridges) == \
        (b.subgraph_nodes, b.subgraph_edges, b.entry_point_count, b.bridges.bridges)
    assert [f.primary_distance for f in a.sampled_fragilities] == [f.primary_distance for f in b.sampled_fragilities]
    assert a.betweenness.edge_scores == pytest.approx(b.betweenness.edge_scores, rel=1e-12)
    # One entry point: the context fixes accessibility at 0, the plain index finds 0 too.
    assert a.composite_index == b.composite_index


def test_two_entry_points_fix_accessibility_at_one_half():
    roads = [(0, 1), (1, 2), (2, 0), (0, 3), (1, 4)]
    coords = [(0.1, 0.1), (0.2, 0.1), (0.1, 0.2), (5.0, 5.0), (-5.0, -5.0)]
    g, _ = coord_graph(coords, roads)
    s = stack(g)
    ctx = tv.build_analysis_context(*s, context_config())
    cfg = config()
    a = tv.county_fragility_with_context(*s, cfg, ctx)
    b = tv.county_fragility_index(*s, cfg)
    assert a.entry_point_count == b.entry_point_count == 2
    # Plain: 0 -> 1 of length 1 replaced by 0 -> 2 -> 1 (ratio 2), accessibility 1/3.
    assert a.composite_index - b.composite_index == pytest.approx(0.25 * ((1 - 0.5) - (1 - 1 / 3)), abs=1e-12)


def test_empty_area_context_is_ignored():
    s = hub_ring(30)
    ring = [(9, 9), (9, 10), (10, 10)]
    ctx = tv.build_analysis_context(*s, context_config(ring))
    assert not ctx.valid() and not ctx.simplified
    cfg = config()
    a = tv.county_fragility_with_context(*s, cfg, ctx)
    b = tv.county_fragility_index(*s, cfg)
    assert a.composite_index == b.composite_index and a.subgraph_nodes == b.subgraph_nodes == 33


@pytest.mark.parametrize("other", ["nodes", "weights"])
def test_context_must_belong_to_the_graph(isolated, other):
    change = "g2 = tv.make_grid_graph(5, 5)" if other == "nodes" else \
        "s, t, w = g.to_coo(); g2 = tv.Graph.from_coo(g.node_count, s, t, w * 2, g.node_coordinates())"
    r = isolated(error_probe(f"""
import numpy as np, _tovrin as tv
c = np.array([[i * 0.1, j * 0.1] for i in range(4) for j in range(4)])
s = [i for i in range(15)]; t = [i + 1 for i in range(15)]
g = tv.Graph.from_coo(16, s + t, t + s, [1.0] * 30, c)
{change}
p = tv.Polygon(); p.vertices = [tv.Coord(-1, -1), tv.Coord(-1, 1), tv.Coord(1, 1), tv.Coord(1, -1)]
ac = tv.AnalysisContextConfig(); ac.boundary = p
ch = tv.build_ch(g); idx = tv.ShortcutIndex(ch)
ctx = tv.build_analysis_context(g, ch, idx, ac)
ch2 = tv.build_ch(g2); idx2 = tv.ShortcutIndex(ch2)
cfg = tv.CountyFragilityConfig(); cfg.boundary = p
""", "tv.county_fragility_with_context(g2, ch2, idx2, cfg, ctx)"))
    assert r.stdout.startswith("ValueError county_fragility_with_context: the analysis context was built from "
                               "another graph"), r


def test_errors(isolated):
    s = hub_ring(30)
    ctx = tv.build_analysis_context(*s, context_config())
    for i in range(4):
        args = [*s, context_config()]
        args[i] = None
        with pytest.raises(RuntimeError, match="build_analysis_context: .* must not be None"):
            tv.build_analysis_context(*args)
    for i in range(5):
        args = [*s, config(), ctx]
        args[i] = None
        with pytest.raises(RuntimeError, match="county_fragility_with_context: .* must not be None"):
            tv.county_fragility_with_context(*args)
    r = isolated(error_probe("""
import _tovrin as tv
g = tv.make_grid_graph(3, 3)
ch = tv.build_ch(tv.make_grid_graph(4, 4))
""", "tv.build_analysis_context(g, ch, tv.ShortcutIndex(ch), tv.AnalysisContextConfig())"))
    assert r.stdout.startswith("ValueError build_analysis_context: the graph has 9 nodes"), r


# A 4 x 6 grid of two-way roads 0.01 degrees apart, and boxes around parts of
# it: the west box holds 12 nodes, the east box 6. A context is refused with
# a configuration for another boundary (the node count tells which area a
# call that runs measured).
GRID_SETUP = """
import math
import numpy as np, _tovrin as tv
rows, cols = 4, 6
c = np.array([[0.01 * (i // cols), 0.01 * (i % cols)] for i in range(rows * cols)])
s, t = [], []
for i in range(rows * cols):
    for j in (i + 1 if (i + 1) % cols else None, i + cols if i + cols < rows * cols else None):
        if j is not None:
            s += [i, j]; t += [j, i]
g = tv.Graph.from_coo(rows * cols, s, t, [1.0 + 0.1 * (k % 7) for k in range(len(s))], c)
ch = tv.build_ch(g); idx = tv.ShortcutIndex(ch)
def ring(points):
    p = tv.Polygon(); p.vertices = [tv.Coord(a, b) for a, b in points]; return p
WEST = [(-0.005, -0.005), (-0.005, 0.025), (0.035, 0.025), (0.035, -0.005)]
WIDER_WEST = [(-0.006, -0.006), (-0.006, 0.026), (0.036, 0.026), (0.036, -0.006)]
EAST = [(-0.005, 0.025), (-0.005, 0.055), (0.015, 0.055), (0.015, 0.025)]
NAN_WEST = WEST + [(math.nan, math.nan)]
ac = tv.AnalysisContextConfig(); ac.simplify = False
cfg = tv.CountyFragilityConfig(); cfg.betweenness_samples = 0
"""


@pytest.mark.parametrize("built_for, given, nodes", [
    ("WEST", "WEST", 12),
    ("EAST", "EAST", 6),
    ("NAN_WEST", "NAN_WEST", 12),  # a NaN vertex is the same vertex as itself
    ("WEST", "EAST", None),
    ("EAST", "WEST", None),
    ("WEST", "WIDER_WEST", None),  # the same nodes inside, but another boundary
    ("WEST", "[]", None),
    ("WEST", "WEST[:3]", None),
], ids=["west", "east", "same-with-nan", "west-for-east", "east-for-west", "wider", "no-boundary", "fewer-vertices"])
def test_context_must_belong_to_the_boundary(isolated, built_for, given, nodes):
    r = isolated(error_probe(GRID_SETUP + f"""
ac.boundary = ring({built_for})
ctx = tv.build_analysis_context(g, ch, idx, ac)
assert ctx.valid()
cfg.boundary = ring({given})
""", "r = tv.county_fragility_with_context(g, ch, idx, cfg, ctx)\n    print(r.subgraph_nodes)"))
    if nodes is None:
        assert r.stdout == ("ValueError county_fragility_with_context: the analysis context was built for "
                            "another boundary; build it from the configuration's boundary\n"), r
    else:
        assert r.returncode == 0 and r.stdout == f"{nodes}\n", r

