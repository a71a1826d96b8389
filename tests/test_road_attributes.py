"""Road capacity and OpenStreetMap edge confidence from tag columns."""

import pathlib

import numpy as np
import pytest

import _tovrin

FIXTURE = pathlib.Path(__file__).resolve().parent / "data" / "road_attributes.osm"
PROFILE = {"motorway": 110.0, "motorway_link": 60.0, "primary": 70.0, "residential": 30.0, "service": 20.0,
           "footway": 5.0, "track": 20.0}

# Per way (told apart by its "ref" tag): capacity under CapacityConfig.hcm()
# and confidence score, worked by hand from the way's tags.
EXPECTED = {
    "r1": (5100.0, 0.55),   # primary, lanes 3
    "r2": (3400.0, 0.45),   # primary, default 2 lanes
    "r3": (2000.0, 0.30),   # residential, lanes 2.5
    "r4": (4400.0, 0.55),   # motorway, lanes 0: default lanes
    "r5": (4400.0, 0.55),   # motorway, lanes abc
    "r6": (4400.0, 0.55),   # motorway, lanes 150
    "r7": (600.0, 0.20),    # footway: no per-lane value
    "r8": (800.0, 0.30),    # service, lanes 2;1 reads 2
    "r9": (800.0, 0.20),    # residential, nothing else
    "r10": (800.0, 0.40),   # residential with a name
    "r11": (3400.0, 1.00),  # primary with name, surface, lanes 2, maxspeed
    "r12": (600.0, 0.75),   # unranked class with all four tags
    "r13": (3600.0, 0.55),  # motorway_link, lanes " 2"
    "r14": (800.0, 0.30),   # residential, lanes -1
}

needs_metadata = pytest.mark.skipif(not hasattr(_tovrin, "load_osm_graph_with_metadata"),
                                    reason="the OSM loader with metadata is not in this build")


def load(profile=PROFILE):
    return _tovrin.load_osm_graph_with_metadata(str(FIXTURE), profile)


# ---- confidence from the caller's scores ---------------------------------

@pytest.mark.parametrize(
    "values, index, factor",
    [([0.25, 1.5], 0, 1.75), ([0.25, 1.5], 1, 0.5), ([0.25, 1.5], 2, 1.0), ([], 0, 1.0),
     ([0.45], 0, 1.55), ([0.2], 0, 1.8), ([1.0], 0, 1.0), ([0.0], 4294967295, 1.0), ([-1.0], 0, 3.0)],
)
def test_weight_multiplier(values, index, factor):
    assert _tovrin.confidence_from_array(values).weight_multiplier(index) == pytest.approx(factor, abs=1e-15)


def test_confidence_from_array_keeps_values():
    for values in ([0.25, 1.5, -3.0, 1e308], (0.5, 1), np.array([0.1, 0.9])):
        assert _tovrin.confidence_from_array(values).scores == [float(v) for v in values]
    c = _tovrin.confidence_from_array([0.5])
    c.scores.append(1.0)
    assert c.scores == [0.5]
    assert _tovrin.confidence_from_array([]).scores == []


@pytest.mark.parametrize("bad", ["0.5", [0.5, "x"], np.zeros((2, 2)), None])
def test_confidence_from_array_rejects_non_numbers(bad):
    with pytest.raises(TypeError):
        _tovrin.confidence_from_array(bad)


def test_edge_confidence_errors():
    with pytest.raises(TypeError, match=r"_tovrin\.EdgeConfidence: No constructor defined!"):
        _tovrin.EdgeConfidence()
    c = _tovrin.confidence_from_array([0.5])
    for bad in (-1, 4294967296, 0.0):
        with pytest.raises(TypeError):
            c.weight_multiplier(bad)


# ---- the capacity configuration --------------------------------------------

HCM = {
    "motorway": (2200.0, 2.0), "motorway_link": (1800.0, 1.0), "trunk": (2000.0, 2.0), "trunk_link": (1600.0, 1.0),
    "primary": (1700.0, 2.0), "primary_link": (1400.0, 1.0), "secondary": (1400.0, 1.0),
    "secondary_link": (1200.0, 1.0), "tertiary": (1100.0, 1.0), "tertiary_link": (1000.0, 1.0),
    "residential": (800.0, 1.0), "unclassified": (800.0, 1.0), "service": (400.0, 1.0),
    "living_street": (300.0, 1.0),
}


def test_capacity_config_defaults_and_hcm():
    plain = _tovrin.CapacityConfig()
    assert plain.per_lane_capacity == {} and plain.default_lanes == {} and plain.fallback_capacity == 600.0
    hcm = _tovrin.CapacityConfig.hcm()
    assert hcm.per_lane_capacity == {k: v[0] for k, v in HCM.items()}
    assert hcm.default_lanes == {k: v[1] for k, v in HCM.items()}
    assert hcm.fallback_capacity == 600.0
    other = _tovrin.CapacityConfig.hcm()
    assert other is not hcm and other.per_lane_capacity == hcm.per_lane_capacity


def test_capacity_tables_are_copied():
    cfg = _tovrin.CapacityConfig.hcm()
    table = cfg.per_lane_capacity
    table["motorway"] = 1.0
    assert cfg.per_lane_capacity["motorway"] == 2200.0
    cfg.per_lane_capacity = table
    assert cfg.per_lane_capacity["motorway"] == 1.0
    cfg.default_lanes = {"motorway": 3}
    assert cfg.default_lanes == {"motorway": 3.0}
    for bad in ([("motorway", 1.0)], {1: 2.0}, {"motorway": "fast"}):
        with pytest.raises(TypeError):
            cfg.per_lane_capacity = bad
    assert cfg.per_lane_capacity["motorway"] == 1.0 and len(cfg.per_lane_capacity) == 14


def test_capacity_docstrings():
    assert _tovrin.CapacityConfig.per_lane_capacity.__doc__ == (
        "PCE/hour/lane by OSM highway class (overridable / sweepable).")
    assert "Citable HCM-style defaults" in _tovrin.CapacityConfig.hcm.__doc__
    assert "Per-edge capacity (PCE/hour) in CSR edge order" in _tovrin.estimate_capacity.__doc__


# ---- estimates from a loaded graph's metadata ------------------------------

@needs_metadata
def test_worked_capacities_and_scores():
    graph, md = load()
    refs = md.get("ref")
    assert len(refs) == graph.edge_count > 0
    caps = _tovrin.estimate_capacity(md)
    assert caps == _tovrin.estimate_capacity(md, _tovrin.CapacityConfig.hcm())
    conf = _tovrin.estimate_osm_confidence(graph, md)
    assert len(caps) == len(conf.scores) == graph.edge_count
    assert sorted(set(refs)) == sorted(EXPECTED)
    for e, ref in enumerate(refs):
        cap, score = EXPECTED[ref]
        assert caps[e] == cap, ref
        assert conf.scores[e] == pytest.approx(score, abs=1e-12), ref
        assert 1.0 <= conf.weight_multiplier(e) <= 2.0


@needs_metadata
def test_capacity_under_other_configs():
    graph, md = load()
    refs = md.get("ref")
    assert _tovrin.estimate_capacity(md, _tovrin.CapacityConfig()) == [600.0] * graph.edge_count
    cfg = _tovrin.CapacityConfig.hcm()
    cfg.fallback_capacity = 0.0
    unmapped = {"r7", "r12"}  # footway and track
    got = _tovrin.estimate_capacity(md, cfg)
    assert got == [0.0 if r in unmapped else EXPECTED[r][0] for r in refs]
    table = cfg.per_lane_capacity
    table["primary"] = 1000.0
    cfg.per_lane_capacity = table
    got = _tovrin.estimate_capacity(md, cfg)
    assert got[refs.index("r1")] == 3000.0 and got[refs.index("r2")] == 2000.0


@needs_metadata
def test_no_arcs_give_empty_estimates():
    graph, md = load({})
    assert graph.edge_count == 0 and md.keys == []
    assert _tovrin.estimate_capacity(md) == []
    assert _tovrin.estimate_osm_confidence(graph, md).scores == []


@needs_metadata
def test_metadata_shorter_than_the_graph_counts_as_absent_tags():
    _, md = load({"primary": 70.0})  # the primary ways only
    graph, _ = load()
    scores = _tovrin.estimate_osm_confidence(graph, md).scores
    n = len(md.get("highway"))
    assert 0 < n < graph.edge_count
    assert scores[n:] == [0.2] * (graph.edge_count - n)


@needs_metadata
def test_argument_errors_with_metadata():
    graph, md = load()
    with pytest.raises(RuntimeError):
        _tovrin.estimate_capacity(None)
    with pytest.raises(RuntimeError):
        _tovrin.estimate_capacity(md, None)
    with pytest.raises(RuntimeError):
        _tovrin.estimate_osm_confidence(None, md)
    with pytest.raises(RuntimeError):
        _tovrin.estimate_osm_confidence(graph, None)
    with pytest.raises(TypeError):
        _tovrin.estimate_capacity(graph)
    with pytest.raises(TypeError):
        _tovrin.estimate_osm_confidence(md, graph)


COMMA_LOCALES = ["de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8",
                 "de_DE.utf8", "fr_FR.utf8"]


@needs_metadata
def test_lanes_read_alike_under_a_comma_decimal_locale(isolated):
    proc = isolated(
        f"""
        import locale, _tovrin
        for name in {COMMA_LOCALES!r}:
            try:
                locale.setlocale(locale.LC_ALL, name)
            except locale.Error:
                continue
            if locale.localeconv()["decimal_point"] == ",":
                break
        else:
            print("SKIP")
            raise SystemExit
        graph, md = _tovrin.load_osm_graph_with_metadata({str(FIXTURE)!r}, {PROFILE!r})
        caps = _tovrin.estimate_capacity(md)
        print(sorted({{c for c, r in zip(caps, md.get("ref")) if r == "r3"}}))
        """
    )
    assert proc.returncode == 0, proc.stderr
    if proc.stdout.strip() == "SKIP":
        pytest.skip("no comma-decimal locale is installed")
    assert proc.stdout.strip() == "[2000.0]"
