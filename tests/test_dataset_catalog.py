"""The dataset catalog: its rows, its enumerations' behaviour and fresh objects per call."""

import pickle

import pytest

import _tovrin as t

FIELDS = ["id", "name", "kind", "domain", "features", "geometry", "temporal", "coverage", "versioning",
          "source_url", "field_docs_url", "license", "access"]


def rows():
    return {r.id: r for r in t.dataset_catalog()}


def values(r):
    return [getattr(r, f) for f in FIELDS]


def test_twelve_rows_in_order_with_unique_ids():
    ids = [r.id for r in t.dataset_catalog()]
    assert ids == ["osm", "tiger", "nfhl", "shakemap", "usdm", "nri", "gridsfm", "opfdata", "caida",
                   "openflights", "gtfs", "t100"]


@pytest.mark.parametrize(
    "row, kind, domain, features, geometry, temporal, coverage, access",
    [
        ("osm", "NETWORK", "ROAD", 127, "LINE", 1, "GLOBAL", "BYO"),
        ("tiger", "BOUNDARY", "ADMINISTRATIVE", 0, "POLYGON", 1, "US", "BYO"),
        ("nfhl", "HAZARD_OVERLAY", "FLOOD", 384, "POLYGON", 1, "US", "FETCHER"),
        ("shakemap", "HAZARD_OVERLAY", "EARTHQUAKE", 384, "POLYGON", 3, "GLOBAL", "FETCHER"),
        ("usdm", "HAZARD_OVERLAY", "DROUGHT", 384, "POLYGON", 3, "US", "FETCHER"),
        ("nri", "HAZARD_OVERLAY", "MULTI_HAZARD", 384, "POLYGON", 4, "US", "FETCHER"),
        ("gridsfm", "NETWORK", "POWER", 5, "POINT", 1, "US", "FETCHER"),
        ("opfdata", "NETWORK", "POWER", 4, "NONE", 1, "NONE", "FETCHER"),
        ("caida", "NETWORK", "INTERNET", 1, "POINT", 3, "GLOBAL", "BYO"),
        ("openflights", "NETWORK", "AIR", 1, "POINT", 1, "GLOBAL", "FETCHER"),
        ("gtfs", "NETWORK", "TRANSIT", 21, "POINT", 3, "GLOBAL", "FETCHER"),
        ("t100", "ATTRIBUTE_OVERLAY", "AIR", 4, "NONE", 2, "US", "BYO"),
    ],
)
def test_row_classification(row, kind, domain, features, geometry, temporal, coverage, access):
    r = rows()[row]
    assert r.kind == getattr(t.DatasetKind, kind)
    assert r.domain == getattr(t.Domain, domain)
    assert isinstance(r.features, t.Feature) and int(r.features) == features
    assert r.geometry == getattr(t.Geometry, geometry)
    assert isinstance(r.temporal, t.Temporal) and int(r.temporal) == temporal
    assert r.coverage == getattr(t.Coverage, coverage)
    assert r.access == getattr(t.Access, access)
    assert r.source_url.startswith("https://") and r.field_docs_url.startswith("https://")


def test_spot_checks():
    r = rows()
    assert r["osm"].name == "OpenStreetMap (road network)" and r["osm"].license == "ODbL 1.0"
    assert r["osm"].versioning == "extract_date"
    assert r["openflights"].source_url == r["openflights"].field_docs_url
    assert r["caida"].license == "CAIDA Acceptable Use Agreement (restricted)"
    osm = int(r["osm"].features)
    assert osm & int(t.Feature.ONEWAY) and not osm & int(t.Feature.SEVERITY)
    shake = int(r["shakemap"].temporal)
    assert shake & int(t.Temporal.SNAPSHOT) and shake & int(t.Temporal.HISTORICAL)
    assert r["osm"].features.name == "???"


def test_fresh_objects_per_call():
    a, b = t.dataset_catalog(), t.dataset_catalog()
    assert all(x is not y for x, y in zip(a, b))
    assert [values(x) for x in a] == [values(y) for y in b]


def test_rows_are_read_only_and_not_constructible():
    r = t.dataset_catalog()[0]
    with pytest.raises(AttributeError):
        r.id = "x"
    with pytest.raises(AttributeError):
        r.kind = t.DatasetKind.BOUNDARY
    with pytest.raises(TypeError):
        t.DatasetInfo()
    with pytest.raises(TypeError):
        t.dataset_catalog(1)


ENUMS = {
    "DatasetKind": {"NETWORK": 0, "BOUNDARY": 1, "HAZARD_OVERLAY": 2, "ATTRIBUTE_OVERLAY": 3},
    "Domain": {"GENERIC": 0, "ADMINISTRATIVE": 1, "ROAD": 2, "POWER": 3, "INTERNET": 4, "AIR": 5, "TRANSIT": 6,
               "FLOOD": 7, "WILDFIRE": 8, "EARTHQUAKE": 9, "HURRICANE": 10, "TORNADO": 11, "DROUGHT": 12,
               "MULTI_HAZARD": 13},
    "Geometry": {"NONE": 0, "POINT": 1, "LINE": 2, "POLYGON": 3, "RASTER": 4},
    "Temporal": {"NONE": 0, "SNAPSHOT": 1, "HISTORICAL": 2, "ANNUALIZED": 4},
    "Coverage": {"NONE": 0, "US": 1, "GLOBAL": 2},
    "Access": {"FETCHER": 0, "BYO": 1, "BUNDLED": 2},
    "Feature": {"NONE": 0, "NODE_COORDS": 1, "EDGE_GEOMETRY": 2, "CAPACITY": 4, "LANES": 8, "SPEED": 16,
                "ROAD_CLASS": 32, "ONEWAY": 64, "SEVERITY": 128, "HAZARD_PROB": 256},
}


@pytest.mark.parametrize("enum_name", list(ENUMS))
def test_enumeration_members(enum_name):
    cls = getattr(t, enum_name)
    assert {k: int(v) for k, v in cls.__members__.items()} == ENUMS[enum_name]
    for name, value in ENUMS[enum_name].items():
        member = getattr(cls, name)
        assert member.name == name and member.value == value
        assert member != value  # scoped: never equal to a plain int
        assert pickle.loads(pickle.dumps(member)) == member
        assert hash(member) == hash(value)
    assert not hasattr(t, "NETWORK") and not hasattr(t, "SNAPSHOT")


@pytest.mark.parametrize(
    "expr, expected",
    [
        (lambda: t.Feature.NODE_COORDS < t.Feature.CAPACITY, True),
        (lambda: t.Temporal.HISTORICAL >= t.Temporal.ANNUALIZED, False),
        (lambda: t.Feature.CAPACITY == 4, False),
        (lambda: int(t.Feature.CAPACITY), 4),
        (lambda: int(t.Feature.CAPACITY) | int(t.Feature.SPEED), 20),
        (lambda: t.Coverage.US == t.Access.BYO, False),
        (lambda: (int(t.Coverage.US), int(t.Access.BYO)), (1, 1)),
        (lambda: t.Domain(99).name, "???"),
    ],
)
def test_enumeration_behaviour(expr, expected):
    assert expr() == expected


@pytest.mark.parametrize(
    "expr, message",
    [
        (lambda: t.Feature.CAPACITY < 5, "Expected an enumeration of matching type!"),
        (lambda: t.Temporal.SNAPSHOT > t.Feature.CAPACITY, "Expected an enumeration of matching type!"),
        (lambda: t.Feature.CAPACITY | t.Feature.SPEED, None),
        (lambda: t.Temporal.SNAPSHOT & t.Temporal.HISTORICAL, None),
        (lambda: t.Domain.ROAD < t.Domain.AIR, None),
        (lambda: t.Access.BYO <= t.Access.BUNDLED, None),
    ],
)
def test_enumeration_errors(expr, message):
    with pytest.raises(TypeError) as info:
        expr()
    if message:
        assert str(info.value) == message


def test_enum_attribute_keeps_row_alive():
    kind = t.dataset_catalog()[3].kind
    import gc
    gc.collect()
    assert kind == t.DatasetKind.HAZARD_OVERLAY
