"""A hierarchy used with a graph it was not built from is refused.

Two random graphs with the same node count: the hierarchy of one searches fine
on the other, and unchecked would give the first graph's distances and routes.
"""

import numpy as np
import pytest

import _tovrin as tv


def random_graph(seed, n=200, m=800):
    rng = np.random.default_rng(seed)
    src, dst = rng.integers(0, n, m), rng.integers(0, n, m)
    w = rng.uniform(1.0, 10.0, m)
    both = lambda x, y: np.concatenate([x, y]).astype(np.uint32)  # noqa: E731
    return tv.Graph.from_coo(n, both(src, dst), both(dst, src), np.concatenate([w, w]))


@pytest.fixture(scope="module")
def pair():
    a, b = random_graph(1), random_graph(2)
    ch = tv.build_ch(a)
    return a, b, ch, tv.ShortcutIndex(ch)


ENTRY_POINTS = {
    "route_fragility": lambda ch, idx, g: tv.route_fragility(ch, idx, g, 0, 199),
    "batch_fragility": lambda ch, idx, g: tv.batch_fragility(ch, idx, g, [(0, 199), (5, 7)]),
    "edge_fragility": lambda ch, idx, g: tv.edge_fragility(ch, idx, g),
    "filtered_route_fragility": lambda ch, idx, g: tv.filtered_route_fragility(
        ch, idx, g, tv.precompute_landmarks(g, 4), 0, 199, tv.FilterConfig()),
    "stochastic_fragility": lambda ch, idx, g: tv.stochastic_fragility(g, ch, idx, [0.01] * g.edge_count),
    "validate_fragility": lambda ch, idx, g: tv.validate_fragility(ch, idx, g, 5),
    "validate_shortcut_interaction": lambda ch, idx, g: tv.validate_shortcut_interaction(ch, idx, g, 5),
    "BlockedCHQuery": lambda ch, idx, g: tv.BlockedCHQuery(ch, idx, g),
}


@pytest.mark.parametrize("name", list(ENTRY_POINTS))
def test_another_graph_of_the_same_size_is_refused(pair, name):
    a, b, ch, idx = pair
    ENTRY_POINTS[name](ch, idx, a)  # the graph it was built from passes
    with pytest.raises(ValueError, match="the hierarchy was not built from this graph"):
        ENTRY_POINTS[name](ch, idx, b)


@pytest.mark.parametrize("change", ["weight", "missing_arc", "extra_arc"])
def test_one_changed_arc_is_noticed(change):
    n = 60
    rng = np.random.default_rng(3)
    src, dst = rng.integers(0, n, 240), rng.integers(0, n, 240)
    keep = src != dst
    src, dst = src[keep].astype(np.uint32), dst[keep].astype(np.uint32)
    w = rng.uniform(1.0, 10.0, src.size)
    g = tv.Graph.from_coo(n, src, dst, w)
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    s, d, ww = g.to_coo()
    # Change the arc the route 0 -> 59 starts with: it is on a shortest route,
    # so the hierarchy keeps it and relies on its weight.
    first = next(k for k in range(s.size) if s[k] == 0 and ww[k] == tv.dijkstra_pair(g, 0, int(d[k])))
    if change == "weight":
        ww = ww.copy()
        ww[first] += 0.5
    elif change == "missing_arc":
        s, d, ww = np.delete(s, first), np.delete(d, first), np.delete(ww, first)
    else:  # a shortcut the hierarchy knows nothing of
        s, d, ww = np.append(s, np.uint32(0)), np.append(d, np.uint32(59)), np.append(ww, 0.25)
    other = tv.Graph.from_coo(n, s, d, ww)
    with pytest.raises(ValueError, match="not built from this graph"):
        tv.route_fragility(ch, idx, other, 0, 59)
    # The same graph rebuilt from its arrays is another object with the same arcs.
    twin = tv.Graph.from_coo(n, *g.to_coo())
    assert tv.route_fragility(ch, idx, twin, 0, 59).primary_distance == tv.dijkstra_pair(g, 0, 59)
