"""CAIDA ITDK router topologies: link expansion, placeholder nodes, node
locations and the open errors."""

import collections
import itertools

import pytest

import _tovrin

NODES = """# ITDK nodes
node N1:  10.0.0.1 10.0.0.2
node N2:  10.0.0.5
node N3:  224.0.0.1 0.0.0.0

node N4:  224.1.1.1 10.1.2.3
node N5:  ff02::1
node N6:  fe80::1
node N7:
"""


def write(tmp_path, name, text):
    p = tmp_path / name
    p.write_text(text, encoding="utf-8")
    return str(p)


def load(tmp_path, links, nodes=NODES, geo=None, expansion=None, drop=False):
    cfg = _tovrin.ItdkConfig()
    cfg.nodes_path = write(tmp_path, "x.nodes", nodes)
    cfg.links_path = write(tmp_path, "x.links", links)
    if geo is not None:
        cfg.nodes_geo_path = write(tmp_path, "x.nodes.geo", geo)
    if expansion is not None:
        cfg.expansion = expansion
    cfg.drop_placeholder_nodes = drop
    g, cap = _tovrin.load_caida_itdk(cfg)
    assert cap == []
    return g


def arc_multiset(g):
    s, t, w = g.to_coo()
    assert set(w.tolist()) <= {1.0}
    return collections.Counter(zip(s.tolist(), t.tolist()))


def both_ways(pairs):
    return collections.Counter([p for a, b in pairs for p in ((a, b), (b, a))])


@pytest.mark.parametrize(
    "expansion, pairs",
    [
        (None, [(0, 1), (0, 2), (1, 2)]),
        (_tovrin.ItdkLinkExpansion.CLIQUE, [(0, 1), (0, 2), (1, 2)]),
        (_tovrin.ItdkLinkExpansion.STAR, [(0, 1), (0, 2)]),
    ],
)
def test_link_expansion(tmp_path, expansion, pairs):
    g = load(tmp_path, "link L1: N1:10.0.0.1 N2 N3:10.0.0.3\n", expansion=expansion)
    assert g.node_count == 7 and not g.has_coordinates
    assert arc_multiset(g) == both_ways(pairs)


@pytest.mark.parametrize(
    "links, pairs",
    [
        ("link L1: N1 N2 N1:10.0.0.9\n", [(0, 1)]),  # a node named twice counts once
        ("link L1: N1 N1\n", []),
        ("link L1: N1\n", []),
        ("link L1:\n", []),
        ("link\n", []),
        ("links L1: N1 N2\n", []),
        ("# link L1: N1 N2\n\nlink L2: N1 X2 :N3 N2\n", [(0, 1)]),  # comments, names not starting with N
        ("link L1: N1 N2\nlink L2: N2 N1\n", [(0, 1), (0, 1)]),  # parallel arcs
        ("link L1: N1 N9 N2\n", [(0, 7), (0, 1), (7, 1)]),  # N9 is new: index 7
    ],
)
def test_link_lines(tmp_path, links, pairs):
    g = load(tmp_path, links)
    assert arc_multiset(g) == both_ways(pairs)


def test_long_link_dedup_matches_brute_force(tmp_path):
    names = [f"N{100 + (i * 7) % 23}" for i in range(60)]
    g = load(tmp_path, "link L1: " + " ".join(names) + "\n", nodes="")
    order = list(dict.fromkeys(names))
    assert g.node_count == len(order) == 23
    assert arc_multiset(g) == both_ways(itertools.combinations(range(23), 2))
    star = load(tmp_path, "link L1: " + " ".join(names) + "\n", nodes="",
                expansion=_tovrin.ItdkLinkExpansion.STAR)
    assert arc_multiset(star) == both_ways((0, k) for k in range(1, 23))


@pytest.mark.parametrize(
    "address, placeholder",
    [
        ("224.0.0.1", True), ("0.0.0.0", True), ("255.255.255.255", True), ("223.1.1.1", False),
        ("10.1.2.3", False), ("ff02::1", True), ("FF02::1", True), ("fF", True), ("fe80::1", False),
        ("2001:db8::1", False), ("0", True), ("224", True), ("99999999999999999999.1", True),
        ("1x.0.0.0", False), (".1.2.3", False),
    ],
)
def test_placeholder_addresses(tmp_path, address, placeholder):
    nodes = f"node N1:  {address}\nnode N2:  10.0.0.1\n"
    g = load(tmp_path, "link L1: N1 N2\n", nodes=nodes, drop=True)
    assert (g.edge_count == 0) == placeholder


def test_drop_placeholder_nodes(tmp_path):
    links = "link L1: N3 N1\nlink L2: N4 N1\nlink L3: N5 N6 N7\n"
    kept = load(tmp_path, links)
    assert arc_multiset(kept) == both_ways([(2, 0), (3, 0), (4, 5), (4, 6), (5, 6)])
    dropped = load(tmp_path, links, drop=True)
    # N3 (224.x and 0.0.0.0) and N5 (ff02::1) stay nodes without arcs; N7 has no addresses and stays.
    assert dropped.node_count == 7
    assert arc_multiset(dropped) == both_ways([(3, 0), (5, 6)])


GEO = """# node.geo
node.geo N1:\tNA\tUS\tCA\tSan Diego\t32.7\t-117.1\t0\t0
node.geo N3:\tEU\tNL\t\tAmsterdam\t52.37\t4.9\tx
node.geo N2:\tNA\tUS\tCA\tSomewhere\t\t-120
node.geo N4:\tNA\tUS\tCA\tBad\tabc\t-120
node.geo N99:\tNA\tUS\tCA\tUnknown\t1\t1
node.geo X5:\tNA\tUS\tCA\tNot a node name\t1\t1
node.geo N6:\tNA\tUS
no colon here
"""


def test_node_locations(tmp_path):
    g = load(tmp_path, "link L1: N1 N2\nlink L2: N3 N1\n", geo=GEO)
    coords = g.node_coordinates().tolist()
    assert coords[0] == [32.7, -117.1] and coords[2] == [52.37, 4.9]
    assert coords[1] == coords[3] == coords[4] == coords[5] == coords[6] == [0.0, 0.0]
    # With coordinates the arcs keep link order within each node.
    s, t, _ = g.to_coo()
    assert list(zip(s.tolist(), t.tolist())) == [(0, 1), (0, 2), (1, 0), (2, 0)]


@pytest.mark.parametrize("geo", ["", "# nothing usable\nnode.geo N1:\tNA\tUS\n"])
def test_locations_without_usable_lines_give_no_coordinates(tmp_path, geo):
    assert not load(tmp_path, "link L1: N1 N2\n", geo=geo).has_coordinates


@pytest.mark.parametrize("text", ["1e999", "-1e999", "1e-400", "-1e-400", "1e-310",
                                  "nan", "inf", "-inf", "NaN", "-Infinity", "nan(7)"])
def test_out_of_range_or_non_finite_location_skips_its_line(tmp_path, text):
    geo = (f"node.geo N1:\tNA\tUS\tCA\tA\t{text}\t-117.1\nnode.geo N2:\tNA\tUS\tCA\tB\t32.7\t{text}\n"
           "node.geo N3:\tNA\tUS\tCA\tC\t1e-300\t-1e300\n")
    coords = load(tmp_path, "link L1: N1 N2 N3\n", geo=geo).node_coordinates().tolist()
    assert coords[:3] == [[0, 0], [0, 0], [1e-300, -1e300]]
    # Lines that are all out of range store nothing, so the graph has no coordinates.
    assert not load(tmp_path, "link L1: N1 N2\n", geo=geo.split("node.geo N3")[0]).has_coordinates


def test_missing_geo_file_is_ignored(tmp_path):
    cfg = _tovrin.ItdkConfig()
    cfg.nodes_path = write(tmp_path, "x.nodes", NODES)
    cfg.links_path = write(tmp_path, "x.links", "link L1: N1 N2\n")
    cfg.nodes_geo_path = str(tmp_path / "absent.geo")
    g, cap = _tovrin.load_caida_itdk(cfg)
    assert not g.has_coordinates and g.edge_count == 2 and cap == []


def test_open_errors(tmp_path):
    cfg = _tovrin.ItdkConfig()
    cfg.nodes_path = str(tmp_path / "absent.nodes")
    cfg.links_path = write(tmp_path, "x.links", "")
    with pytest.raises(RuntimeError, match="^Cannot open CAIDA ITDK .nodes file: " + cfg.nodes_path + "$"):
        _tovrin.load_caida_itdk(cfg)
    cfg.nodes_path = write(tmp_path, "x.nodes", "")
    cfg.links_path = str(tmp_path / "absent.links")
    with pytest.raises(RuntimeError, match="^Cannot open CAIDA ITDK .links file: " + cfg.links_path + "$"):
        _tovrin.load_caida_itdk(cfg)
    with pytest.raises(RuntimeError):
        _tovrin.load_caida_itdk(None)


def test_config_defaults():
    cfg = _tovrin.ItdkConfig()
    assert (cfg.nodes_path, cfg.links_path, cfg.nodes_geo_path) == ("", "", "")
    assert cfg.expansion == _tovrin.ItdkLinkExpansion.CLIQUE and cfg.drop_placeholder_nodes is False
    assert _tovrin.ItdkLinkExpansion.STAR != 1 and int(_tovrin.ItdkLinkExpansion.STAR) == 1
    with pytest.raises(TypeError):
        _tovrin.ItdkConfig("a")
    with pytest.raises(TypeError):
        _tovrin.ItdkLinkExpansion.CLIQUE < _tovrin.ItdkLinkExpansion.STAR


def test_clique_beyond_32_bit_arcs_fails_before_allocating(tmp_path):
    # 65,537 nodes in one link would make k(k-1) > 2^32 - 1 arcs.
    links = "link L1: " + " ".join(f"N{i}" for i in range(65537)) + "\n"
    with pytest.raises(RuntimeError, match="too many edges"):
        load(tmp_path, links, nodes="")
    star = load(tmp_path, links, nodes="", expansion=_tovrin.ItdkLinkExpansion.STAR)
    assert star.edge_count == 2 * 65536
