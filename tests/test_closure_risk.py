"""Closure-risk tiers from elevation and road class, and seasonal multipliers."""

import pickle

import numpy as np
import pytest

import _tovrin

T = _tovrin.ClosureRiskTier
NAN = float("nan")


def one_arc(u_elev, v_elev):
    """Arc 0 -> 1 with the two endpoint elevations."""
    g = _tovrin.Graph(np.array([0, 1, 1], dtype=np.uint32), np.array([1], dtype=np.uint32), np.array([1.0]))
    return g, _tovrin.elevation_from_array([u_elev, v_elev])


DEFAULTS, PLAIN = "defaults", "plain"


@pytest.mark.parametrize(
    "config, u, v, label, tier",
    [
        # the road-class gate of the defaults, and its absence in a plain config
        (DEFAULTS, 1600, 1600, "motorway", T.MODERATE),
        (PLAIN, 1600, 1600, "motorway", T.SEVERE),
        (DEFAULTS, 1600, 1600, "motorway_link", T.MODERATE),
        (DEFAULTS, 1600, 1600, "trunk", T.MODERATE),
        (DEFAULTS, 1600, 1600, "secondary", T.HIGH),
        (DEFAULTS, 1600, 1600, "tertiary", T.SEVERE),
        (DEFAULTS, 1600, 1600, "residential", T.SEVERE),
        (DEFAULTS, 1600, 1600, "service", T.SEVERE),
        (DEFAULTS, 1600, 1600, None, T.SEVERE),
        (DEFAULTS, 1600, 1600, "", T.SEVERE),
        (DEFAULTS, 1600, 1600, "Motorway", T.SEVERE),  # class names match exactly
        (DEFAULTS, 1500, 1500, "tertiary", T.SEVERE),
        (DEFAULTS, 1499.999, 1499.999, "tertiary", T.HIGH),
        (DEFAULTS, 1300, 1300, "tertiary", T.HIGH),
        (DEFAULTS, 1300, 1300, "secondary_link", T.HIGH),
        (DEFAULTS, 1300, 1300, "primary", T.MODERATE),
        (DEFAULTS, 1200, 1200, "secondary", T.HIGH),
        (DEFAULTS, 1199, 1199, "secondary", T.MODERATE),
        (DEFAULTS, 900, 900, "motorway", T.MODERATE),
        (DEFAULTS, 899, 899, "motorway", T.LOW),
        (DEFAULTS, 899, 899, None, T.LOW),
        (PLAIN, 899, 899, "residential", T.LOW),
        (DEFAULTS, -50, -50, None, T.LOW),
        # no elevation at either end: ranks 5 and 6 (and unknown classes) are MODERATE
        (DEFAULTS, NAN, NAN, None, T.MODERATE),
        (DEFAULTS, NAN, NAN, "footway", T.MODERATE),
        (DEFAULTS, NAN, NAN, "residential", T.MODERATE),
        (DEFAULTS, NAN, NAN, "unclassified", T.MODERATE),
        (DEFAULTS, NAN, NAN, "service", T.MODERATE),
        (DEFAULTS, NAN, NAN, "living_street", T.MODERATE),
        (DEFAULTS, NAN, NAN, "motorway", T.LOW),
        (DEFAULTS, NAN, NAN, "primary_link", T.LOW),
        (DEFAULTS, NAN, NAN, "tertiary_link", T.LOW),
        (PLAIN, NAN, NAN, "motorway", T.MODERATE),
        # one end known: its value counts
        (DEFAULTS, 1000, NAN, "motorway", T.MODERATE),
        (DEFAULTS, NAN, 1600, "residential", T.SEVERE),
        (DEFAULTS, 800, 1250, "secondary", T.HIGH),
    ],
)
def test_tier_table(config, u, v, label, tier):
    g, elev = one_arc(u, v)
    cfg = _tovrin.ClosureRiskConfig.defaults() if config == DEFAULTS else _tovrin.ClosureRiskConfig()
    labels = [] if label is None else [label]
    assert _tovrin.classify_closure_risk(g, elev, labels, cfg).edge_tiers == [tier]


def test_labels_follow_csr_order_and_short_lists_are_unlabelled():
    # Node 0 has arcs to 1 and 2, node 2 one to 0; all at 1600 m.
    g = _tovrin.Graph(np.array([0, 2, 2, 3], dtype=np.uint32), np.array([1, 2, 0], dtype=np.uint32),
                      np.array([1.0, 1.0, 1.0]))
    elev = _tovrin.elevation_from_array([1600.0] * 3)
    r = _tovrin.classify_closure_risk(g, elev, ["motorway", "secondary"])
    assert r.edge_tiers == [T.MODERATE, T.HIGH, T.SEVERE]
    assert _tovrin.classify_closure_risk(g, elev).edge_tiers == [T.SEVERE] * 3
    # Extra labels beyond the arcs are ignored.
    assert _tovrin.classify_closure_risk(g, elev, ["motorway"] * 5).edge_tiers == [T.MODERATE] * 3


@pytest.mark.parametrize(
    "labels",
    [["motorway", "secondary"], ("motorway", "secondary"), np.array(["motorway", "secondary"]),
     [b"motorway", bytearray(b"secondary")]],
)
def test_labels_from_any_sequence_of_text(labels):
    g = _tovrin.Graph(np.array([0, 2, 2, 3], dtype=np.uint32), np.array([1, 2, 0], dtype=np.uint32),
                      np.array([1.0, 1.0, 1.0]))
    elev = _tovrin.elevation_from_array([1600.0] * 3)
    assert _tovrin.classify_closure_risk(g, elev, labels).edge_tiers == [T.MODERATE, T.HIGH, T.SEVERE]


def test_nodes_beyond_the_elevation_array_have_no_elevation():
    g = _tovrin.Graph(np.array([0, 1, 2, 2], dtype=np.uint32), np.array([1, 2], dtype=np.uint32),
                      np.array([1.0, 1.0]))
    elev = _tovrin.elevation_from_array([1600.0, 1600.0])  # node 2 has none
    r = _tovrin.classify_closure_risk(g, elev, ["motorway", "motorway"])
    assert r.edge_tiers == [T.MODERATE, T.LOW]
    empty = _tovrin.classify_closure_risk(g, _tovrin.elevation_from_array([]), ["motorway", "residential"])
    assert empty.edge_tiers == [T.LOW, T.MODERATE]


def test_thresholds_can_be_changed():
    g, elev = one_arc(1600, 1600)
    cfg = _tovrin.ClosureRiskConfig.defaults()
    cfg.severe_elevation = 2000.0
    assert _tovrin.classify_closure_risk(g, elev, ["residential"], cfg).edge_tiers == [T.HIGH]
    cfg.high_elevation = NAN  # a NaN threshold is never met
    assert _tovrin.classify_closure_risk(g, elev, ["residential"], cfg).edge_tiers == [T.MODERATE]


def test_config_defaults_and_the_shared_default():
    plain, full = _tovrin.ClosureRiskConfig(), _tovrin.ClosureRiskConfig.defaults()
    for cfg in (plain, full):
        assert (cfg.moderate_elevation, cfg.high_elevation, cfg.severe_elevation) == (900.0, 1200.0, 1500.0)
    assert _tovrin.ClosureRiskConfig.defaults() is not full
    g, elev = one_arc(1600, 1600)
    full.severe_elevation = 5000.0  # a caller's object never reaches the default
    assert _tovrin.classify_closure_risk(g, elev, ["tertiary"]).edge_tiers == [T.SEVERE]
    assert _tovrin.classify_closure_risk(g, elev, ["tertiary"], full).edge_tiers == [T.HIGH]


def test_tier_fraction():
    empty = _tovrin.classify_closure_risk(_tovrin.Graph(np.array([0], dtype=np.uint32), np.zeros(0, dtype=np.uint32),
                                                        np.zeros(0)), _tovrin.elevation_from_array([]))
    assert empty.edge_tiers == [] and empty.tier_fraction(T.HIGH) == 0.0
    # Four arcs 0->1, 0->2, 0->3, 0->4 giving LOW, LOW, SEVERE, MODERATE.
    g = _tovrin.Graph(np.array([0, 4, 4, 4, 4, 4], dtype=np.uint32), np.array([1, 2, 3, 4], dtype=np.uint32),
                      np.ones(4))
    elev = _tovrin.elevation_from_array([0.0, 100.0, 200.0, 1600.0, 1000.0])
    r = _tovrin.classify_closure_risk(g, elev)
    assert r.edge_tiers == [T.LOW, T.LOW, T.SEVERE, T.MODERATE]
    assert [r.tier_fraction(t) for t in (T.LOW, T.MODERATE, T.HIGH, T.SEVERE)] == [0.5, 0.25, 0.0, 0.25]
    with pytest.raises(TypeError):
        r.tier_fraction(2)
    tiers = r.edge_tiers
    tiers.append(T.HIGH)
    assert len(r.edge_tiers) == 4


def test_seasonal_multipliers():
    g = _tovrin.Graph(np.array([0, 4, 4, 4, 4, 4], dtype=np.uint32), np.array([1, 2, 3, 4], dtype=np.uint32),
                      np.ones(4))
    elev = _tovrin.elevation_from_array([0.0, 100.0, 1000.0, 1300.0, 1600.0])
    r = _tovrin.classify_closure_risk(g, elev, ["primary", "primary", "secondary", "tertiary"])
    assert r.edge_tiers == [T.LOW, T.MODERATE, T.HIGH, T.SEVERE]
    assert _tovrin.seasonal_weight_multipliers(r) == [1.0, 1.0, 1.5, 3.0]
    assert _tovrin.seasonal_weight_multipliers(r, 2.0, 4.0, tier3_multiplier=8.0) == [1.0, 2.0, 4.0, 8.0]
    with pytest.raises(RuntimeError):
        _tovrin.seasonal_weight_multipliers(None)


def test_enumeration_is_scoped():
    assert int(T.SEVERE) == 3 and T.HIGH.value == 2 and T.MODERATE.name == "MODERATE"
    assert T(2) == T.HIGH
    assert (T.LOW == 0) is False
    with pytest.raises(TypeError):
        T.LOW < T.HIGH
    assert not hasattr(_tovrin, "LOW") and not hasattr(_tovrin, "SEVERE")
    assert pickle.loads(pickle.dumps(T.SEVERE)) == T.SEVERE


def test_argument_errors():
    g, elev = one_arc(1.0, 2.0)
    with pytest.raises(TypeError, match=r"_tovrin\.ClosureRiskData: No constructor defined!"):
        _tovrin.ClosureRiskData()
    with pytest.raises(TypeError):
        _tovrin.classify_closure_risk(g, elev, [1])
    for bad in ("motorway", b"motorway", ["\udcff"], [None], 5, iter(["motorway"])):
        with pytest.raises(TypeError):
            _tovrin.classify_closure_risk(g, elev, bad)
    with pytest.raises(RuntimeError):
        _tovrin.classify_closure_risk(None, elev)
    with pytest.raises(RuntimeError):
        _tovrin.classify_closure_risk(g, None)
    with pytest.raises(RuntimeError):
        _tovrin.classify_closure_risk(g, elev, [], None)
