"""Power-grid models: OPFData examples and GridSFM models, on MATPOWER case9
converted into both shapes and on small documents that show each rule."""

import json
import math
import pathlib
import re

import pytest

import _tovrin

POWER = pathlib.Path(__file__).resolve().parent / "data" / "power"
INF = math.inf


def case9_branches():
    """(from bus, to bus, r, x, rateA, status) rows of the MATPOWER branch table."""
    text = (POWER / "case9.m").read_text(encoding="utf-8")
    body = re.search(r"mpc\.branch = \[(.*?)\];", text, re.S).group(1)
    rows = [[float(x) for x in line.split()] for line in body.replace(";", "\n").splitlines() if line.strip()]
    return [(int(r[0]), int(r[1]), r[2], r[3], r[5], int(r[10])) for r in rows]


def arcs_of(g, cap):
    s, t, w = g.to_coo()
    assert len(cap) == g.edge_count
    return list(zip(s.tolist(), t.tolist(), w.tolist(), cap))


def approx_arcs(arcs):
    return [(s, t, pytest.approx(w), pytest.approx(c)) for s, t, w, c in arcs]


def csr_order(arcs):
    return sorted(arcs, key=lambda a: a[0])  # stable: a node's arcs keep production order


def write_json(tmp_path, doc, name="grid.json"):
    p = tmp_path / name
    p.write_text(json.dumps(doc) if not isinstance(doc, str) else doc, encoding="utf-8")
    return str(p)


def test_case9_opfdata():
    g, cap = _tovrin.load_opfdata_graph(str(POWER / "case9_opfdata.json"))
    branches = case9_branches()
    # The file lists lines (r > 0) before transformers.
    records = [b for b in branches if b[2] != 0] + [b for b in branches if b[2] == 0]
    expected = []
    for f, t, r, x, rate, _ in records:
        expected += [(f - 1, t - 1, math.hypot(r, x), rate), (t - 1, f - 1, math.hypot(r, x), rate)]
    assert g.node_count == 9 and not g.has_coordinates
    assert arcs_of(g, cap) == approx_arcs(csr_order(expected))


def test_case9_gridsfm():
    g, cap = _tovrin.load_gridsfm_network(str(POWER / "case9_gridsfm.json"))
    doc = json.loads((POWER / "case9_gridsfm.json").read_text())
    expected = [(f - 1, t - 1, x * 1000, rate) for f, t, _, x, rate, _ in case9_branches()]
    assert g.node_count == 9
    assert g.node_coordinates().tolist() == [[doc["bus"][str(i)]["lat"], doc["bus"][str(i)]["lon"]]
                                            for i in range(1, 10)]
    assert arcs_of(g, cap) == approx_arcs(csr_order(expected))


def opf(senders=(0,), receivers=(2,), features=([0, 0, 0, 0, 0.03, 0.04, 1.5],), context=([100.0],), group="ac_line",
        buses=3):
    grid = {"nodes": {"bus": [[1.0]] * buses}, "edges": {group: {"senders": list(senders),
                                                                  "receivers": list(receivers)}}}
    if features is not None:
        grid["edges"][group]["features"] = list(features)
    if context is not None:
        grid["context"] = context
    return {"grid": grid}


def test_opfdata_worked_example(tmp_path):
    g, cap = _tovrin.load_opfdata_graph(write_json(tmp_path, opf()))
    assert g.node_count == 3
    assert arcs_of(g, cap) == approx_arcs([(0, 2, 0.05, 150.0), (2, 0, 0.05, 150.0)])


@pytest.mark.parametrize(
    "context, capacity",
    [([[100.0]], 150.0), ([100.0], 150.0), (None, 1.5), ([], 1.5), ([[]], 1.5), ({"a": 1}, 1.5), ([[7, 9], 3], 10.5)],
)
def test_opfdata_base_from_context(tmp_path, context, capacity):
    _, cap = _tovrin.load_opfdata_graph(write_json(tmp_path, opf(context=context)))
    assert cap == [capacity, capacity]


@pytest.mark.parametrize(
    "features, weight, capacity",
    [
        (None, 0.0, INF),  # a group without features
        ([[0, 0, 0, 0, 0.03, 0.04, 0]], 0.05, INF),  # rating 0
        ([[0, 0, 0, 0, 0.03, 0.04]], 0.05, INF),  # rating column missing
        ([[0, 0, 0, 0, 0.03]], 0.0, INF),  # reactance missing too
        (["not a row"], 0.0, INF),
        ([], 0.0, INF),
    ],
)
def test_opfdata_missing_features(tmp_path, features, weight, capacity):
    g, cap = _tovrin.load_opfdata_graph(write_json(tmp_path, opf(features=features)))
    assert arcs_of(g, cap) == [(0, 2, weight, capacity), (2, 0, weight, capacity)]


def test_opfdata_transformer_columns_and_group_order(tmp_path):
    doc = opf(senders=[1], receivers=[0], features=[[0, 0, 0.3, 0.4, 2.0]], group="transformer")
    doc["grid"]["edges"]["ac_line"] = {"senders": [0], "receivers": [1], "features": [[0, 0, 0, 0, 0.6, 0.8, 1.0]]}
    g, cap = _tovrin.load_opfdata_graph(write_json(tmp_path, doc))
    # Lines are read before transformers, each branch giving s->r then r->s.
    assert arcs_of(g, cap) == approx_arcs([(0, 1, 1.0, 100.0), (0, 1, 0.5, 200.0),
                                           (1, 0, 1.0, 100.0), (1, 0, 0.5, 200.0)])


@pytest.mark.parametrize("edges", [None, {}, {"other": {}}, {"ac_line": {"senders": [0]}}, [1, 2]])
def test_opfdata_without_branches(tmp_path, edges):
    doc = opf()
    if edges is None:
        del doc["grid"]["edges"]
    else:
        doc["grid"]["edges"] = edges
    g, cap = _tovrin.load_opfdata_graph(write_json(tmp_path, doc))
    assert g.node_count == 3 and g.edge_count == 0 and cap == []


@pytest.mark.parametrize("sender", [3, -1, 2**32 + 1, 2**64 - 1, 1e300, -1e300, 3.5])
def test_opfdata_sender_out_of_range(tmp_path, sender):
    path = write_json(tmp_path, opf(senders=[sender]))
    with pytest.raises(RuntimeError, match="^OPFData: bus id out of range in edge group 'ac_line'$"):
        _tovrin.load_opfdata_graph(path)


def test_opfdata_float_ids_truncate(tmp_path):
    g, _ = _tovrin.load_opfdata_graph(write_json(tmp_path, opf(senders=[1.9])))
    assert arcs_of(g, [0, 0])[0][:2] == (1, 2)


@pytest.mark.parametrize(
    "doc, message",
    [
        ("{not json", "^OPFData: invalid JSON in {path}: "),
        ([1, 2], "^OPFData: missing top-level 'grid' object in {path}$"),
        ({"grid": 1}, "^OPFData: missing 'grid.nodes' in {path}$"),
        ({"grid": {}}, "^OPFData: missing 'grid.nodes' in {path}$"),
        ({"grid": {"nodes": {}}}, "^OPFData: missing 'grid.nodes.bus' array in {path}$"),
        ({"grid": {"nodes": {"bus": {}}}}, "^OPFData: missing 'grid.nodes.bus' array in {path}$"),
        (opf(receivers=[1, 2]), "^OPFData: senders/receivers length mismatch in edge group 'ac_line'$"),
        (opf(senders=["0"]), "type must be number"),
        (opf(features=[[0, 0, 0, 0, "r", 0.04, 1.5]]), "type must be number"),
        (opf(context=[["100"]]), "type must be number"),
    ],
)
def test_opfdata_errors(tmp_path, doc, message):
    path = write_json(tmp_path, doc)
    with pytest.raises(RuntimeError, match=message.format(path=re.escape(path))):
        _tovrin.load_opfdata_graph(path)


def test_opfdata_open_error(tmp_path):
    path = str(tmp_path / "missing.json")
    with pytest.raises(RuntimeError, match="^OPFData: cannot open file: " + re.escape(path) + "$"):
        _tovrin.load_opfdata_graph(path)


def grid_model(buses, branches, base=None):
    doc = {"bus": buses, "branch": branches}
    if base is not None:
        doc["baseMVA"] = base
    return doc


def bus(i, lat=1.0, lon=2.0):
    return {"bus_i": i, "lat": lat, "lon": lon}


def test_gridsfm_bus_keys_in_byte_order(tmp_path):
    doc = grid_model({"2": bus(2, 2.0, 2.0), "10": bus(10, 10.0, 10.0)},
                     {"1": {"f_bus": 2, "t_bus": 10, "rate_a": 1.5, "length_km": 7.0}})
    g, cap = _tovrin.load_gridsfm_network(write_json(tmp_path, doc))
    assert g.node_coordinates().tolist() == [[10.0, 10.0], [2.0, 2.0]]
    # One arc only, scaled by the default base of 100 MVA.
    assert arcs_of(g, cap) == [(1, 0, 7.0, 150.0)]


BRANCH_CASES = [
    ({"f_bus": 1, "t_bus": 2, "br_status": 0}, []),
    ({"f_bus": 1, "t_bus": 2}, [(0, 1, 0.0, 0.0)]),
    ({"f_bus": 1, "t_bus": 2, "br_status": True}, [(0, 1, 0.0, 0.0)]),
    ({"f_bus": 1, "t_bus": 2, "br_status": False}, []),
    ({"f_bus": 1, "t_bus": 2, "br_status": 1e300}, []),
    ({"f_bus": 1, "t_bus": 3}, []),  # bus 3 has no coordinates
    ({"f_bus": 1, "t_bus": 9}, []),  # unknown bus
    ({"f_bus": 1e300, "t_bus": 2}, []),
    ({"f_bus": 2**64 - 1, "t_bus": 2}, []),
    ({"f_bus": 1.7, "t_bus": 2.2, "rate_a": 2, "length_km": 3}, [(0, 1, 3.0, 100.0)]),
    ({"t_bus": 2}, []),
]


@pytest.mark.parametrize("branch, arcs", BRANCH_CASES)
def test_gridsfm_branch_rules(tmp_path, branch, arcs):
    buses = {"1": bus(1), "2": bus(2), "3": {"bus_i": 3, "lat": None, "lon": 1.0}}
    g, cap = _tovrin.load_gridsfm_network(write_json(tmp_path, grid_model(buses, {"b": branch}, base=50)))
    assert g.node_count == 2
    assert arcs_of(g, cap) == arcs


def test_gridsfm_bus_rules(tmp_path):
    buses = {"a": bus(5, 1.0, 1.0), "b": bus(5, 9.0, 9.0), "c": {"bus_i": "6", "lat": 0, "lon": 0},
             "d": {"bus_i": 7, "lat": 0}, "e": bus(1e300), "f": bus(8.0, 3.0, 3.0)}
    g, _ = _tovrin.load_gridsfm_network(write_json(tmp_path, grid_model(buses, {})))
    # The first bus of an id wins; ids that are not numbers or do not fit are not buses.
    assert g.node_coordinates().tolist() == [[1.0, 1.0], [3.0, 3.0]]


def test_gridsfm_negative_length_fails(tmp_path):
    doc = grid_model({"1": bus(1), "2": bus(2)}, {"line-7": {"f_bus": 1, "t_bus": 2, "length_km": -0.5}})
    path = write_json(tmp_path, doc)
    with pytest.raises(RuntimeError, match=re.escape(path) + ".*line-7"):
        _tovrin.load_gridsfm_network(path)


@pytest.mark.parametrize(
    "doc, message",
    [
        ("[", "^Invalid JSON in GridSFM model file '{path}': "),
        ({"branch": {}}, "^GridSFM model file missing object field 'bus': {path}$"),
        ([], "^GridSFM model file missing object field 'bus': {path}$"),
        ({"bus": [], "branch": {}}, "^GridSFM model file missing object field 'bus': {path}$"),
        ({"bus": {}}, "^GridSFM model file missing object field 'branch': {path}$"),
        ({"bus": {}, "branch": []}, "^GridSFM model file missing object field 'branch': {path}$"),
        ({"bus": {}, "branch": {"1": 5}}, "cannot use value"),
        ({"bus": {}, "branch": {}, "baseMVA": "100"}, "type must be number"),
        ({"bus": {"1": {"bus_i": 1, "lat": "x", "lon": 0}}, "branch": {}}, "type must be number"),
        ({"bus": {"1": bus(1), "2": bus(2)}, "branch": {"1": {"f_bus": 1, "t_bus": 2, "rate_a": "1"}}},
         "type must be number"),
    ],
)
def test_gridsfm_errors(tmp_path, doc, message):
    path = write_json(tmp_path, doc)
    with pytest.raises(RuntimeError, match=message.format(path=re.escape(path))):
        _tovrin.load_gridsfm_network(path)


def test_gridsfm_open_error(tmp_path):
    path = str(tmp_path / "missing.json")
    with pytest.raises(RuntimeError, match="^Cannot open GridSFM model file: " + re.escape(path) + "$"):
        _tovrin.load_gridsfm_network(path)


def test_deep_nesting_does_not_crash(tmp_path, isolated):
    path = write_json(tmp_path, "[" * 200000 + "]" * 200000)
    r = isolated(f"""
        import _tovrin
        for f in (_tovrin.load_opfdata_graph, _tovrin.load_gridsfm_network):
            try:
                f({path!r})
            except RuntimeError as e:
                print("error")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["error", "error"]


@pytest.mark.parametrize("loader", [_tovrin.load_opfdata_graph, _tovrin.load_gridsfm_network])
def test_path_with_null_byte(loader):
    with pytest.raises(ValueError):
        loader("model\0.json")


def test_damaged_documents_fail_cleanly(tmp_path, isolated):
    """Every prefix cut and a few byte flips of the case9 files load or raise, never crash."""
    r = isolated(f"""
        import pathlib, random, _tovrin
        power = pathlib.Path({str(POWER)!r})
        out = pathlib.Path({str(tmp_path)!r}) / "damaged.json"
        rng = random.Random(5)
        for name, loader in [("case9_opfdata.json", _tovrin.load_opfdata_graph),
                             ("case9_gridsfm.json", _tovrin.load_gridsfm_network)]:
            data = (power / name).read_bytes()
            variants = [data[:k] for k in range(0, len(data), 7)]
            for _ in range(300):
                b = bytearray(data)
                b[rng.randrange(len(b))] = rng.choice(b'0123456789-.,:[]{{}}"e ')
                variants.append(bytes(b))
            for v in variants:
                out.write_bytes(v)
                try:
                    g, cap = loader(str(out))
                    assert len(cap) == g.edge_count
                except RuntimeError:
                    pass
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"
