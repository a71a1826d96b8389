"""GTFS transit feeds: times, modes and frequencies, the CSV quirks of real
feeds, the errors, and a smoke test on real MBTA stop times."""

import csv
import math
import pathlib
import shutil

import pytest

import _tovrin

MBTA = pathlib.Path(__file__).resolve().parent / "data" / "gtfs" / "mbta_stop_times.csv"

STOPS = "stop_id,stop_name,stop_lat,stop_lon,location_type\nA,a,10.0,20.0,0\nB,b,11.0,21.0,\nC,c,12.0,22.0,0\n"
STOP_TIMES_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"


def feed(tmp_path, stop_times, stops=STOPS, routes="route_id,route_type\nR,3\n", trips="trip_id,route_id\nT,R\n",
         frequencies=None, header=STOP_TIMES_HEADER):
    d = tmp_path / "feed"
    d.mkdir(exist_ok=True)
    for name, text in [("stops.txt", stops), ("routes.txt", routes), ("trips.txt", trips),
                       ("frequencies.txt", frequencies), ("stop_times.txt", None if stop_times is None
                                                           else header + stop_times)]:
        if text is not None:
            (d / name).write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return d


def load(d, **fields):
    cfg = _tovrin.GtfsConfig()
    cfg.dir = str(d)
    for k, v in fields.items():
        setattr(cfg, k, v)
    g, cap = _tovrin.load_gtfs_network(cfg)
    s, t, w = g.to_coo()
    assert len(cap) == g.edge_count
    return g, list(zip(s.tolist(), t.tolist(), w.tolist(), cap))


def one_trip_times(times):
    """A trip A -> B with the given departure at A and arrival at B."""
    dep, arr = times
    return f"T,{dep},{dep},A,1\nT,{arr},{arr},B,2\n"


def test_single_trip(tmp_path):
    d = feed(tmp_path, "T,08:00:00,08:00:00,A,1\nT,08:05:00,08:06:00,B,2\nT,08:10:00,08:10:00,C,3\n")
    g, arcs = load(d)
    assert g.node_count == 3
    assert g.node_coordinates().tolist() == [[10, 20], [11, 21], [12, 22]]
    q = 60 / 18
    assert arcs == [(0, 1, 300.0, pytest.approx(q)), (1, 2, 240.0, pytest.approx(q))]


@pytest.mark.parametrize(
    "text, seconds",
    [
        ("25:10:00", 25 * 3600 + 600),
        ("8:05:00", 8 * 3600 + 300),
        ("12::", 12 * 3600),
        ("08:75:00", 8 * 3600 + 75 * 60),
        ("08:00", None),
        (" 8:00:00", None),
        ("8:00:00 ", None),
        ("08:00:00.5", None),
        ("::", None),
        ("", None),
        ("1:2:3:4", None),
        ("9999999999:00:00", None),  # beyond 32 bits
        ("596523:14:07", 2147483647),
        ("596523:14:08", None),
    ],
)
def test_time_forms(tmp_path, text, seconds):
    # The arrival at B is the time under test; departure from A is at 0.
    d = feed(tmp_path, f'T,00:00:00,00:00:00,A,1\nT,"{text}","{text}",B,2\n')
    _, arcs = load(d)
    assert arcs[0][2] == (120.0 if seconds is None else float(seconds))


@pytest.mark.parametrize(
    "route_type, model_field",
    [("0", "tram"), ("1", "subway"), ("2", "rail"), ("3", "bus"), ("4", "ferry"), ("5", "tram"), ("6", "lift"),
     ("7", "lift"), ("8", "other"), ("11", "bus"), ("12", "tram"), ("-1", "other"), ("200", "rail"),
     ("700", "lift"), ("1000", "other"), ("", "bus"), ("x", "bus"), (" 1", "subway"), ("4abc", "ferry")],
)
def test_route_type_to_vehicle_capacity(tmp_path, route_type, model_field):
    d = feed(tmp_path, one_trip_times(("08:00:00", "08:01:00")), routes=f"route_id,route_type\nR,{route_type}\n")
    model = _tovrin.GtfsCapacityModel()
    for i, name in enumerate(["bus", "tram", "subway", "rail", "ferry", "lift", "other"]):
        setattr(model, name, 10.0 + i)
    _, arcs = load(d, capacity_model=model, window_hours=1.0)
    assert arcs[0][3] == getattr(model, model_field)


@pytest.mark.parametrize("trips", ["trip_id,route_id\nOTHER,R\n", "trip_id\nT\n"])
def test_unknown_trip_counts_as_bus(tmp_path, trips):
    d = feed(tmp_path, one_trip_times(("08:00:00", "08:01:00")), routes="route_id,route_type\nR,1\n", trips=trips)
    assert load(d)[1][0][3] == pytest.approx(60 / 18)


@pytest.mark.parametrize(
    "frequencies, window, capacity",
    [
        ("trip_id,start_time,end_time,headway_secs\nT,06:00:00,09:00:00,600\n", 18.0, 360.0),
        ("trip_id,headway_secs\nT,600\nT,1200\n", 18.0, 240.0),  # mean headway 900 s
        ("trip_id,headway_secs\nT,0\nT,-5\nT,x\n", 18.0, 60 / 18),
        ("trip_id,headway_secs\nT,2147483647\nT,2147483647\n", 18.0, 60 * 3600 / 2147483647),
        ("trip_id,headway_secs\nT,2147483648\n", 18.0, 60 / 18),
        (None, 6.0, 10.0),
        (None, 0.0, 60 / 18),
        (None, -3.0, 60 / 18),
        (None, math.nan, 60 / 18),
    ],
)
def test_frequency_and_window(tmp_path, frequencies, window, capacity):
    d = feed(tmp_path, one_trip_times(("08:00:00", "08:01:00")), frequencies=frequencies)
    assert load(d, window_hours=window)[1][0][3] == pytest.approx(capacity)


def test_two_trips_share_an_arc(tmp_path):
    stop_times = one_trip_times(("08:00:00", "08:05:00")) + "U,09:00:00,09:00:00,A,1\nU,09:15:00,09:15:00,B,2\n"
    trips = "trip_id,route_id\nT,R\nU,S\n"
    routes = "route_id,route_type\nR,3\nS,1\n"
    _, arcs = load(feed(tmp_path, stop_times, trips=trips, routes=routes))
    assert arcs == [(0, 1, 600.0, pytest.approx(60 / 18 + 1000 / 18))]


@pytest.mark.parametrize(
    "stop_times, expected",
    [
        # Untimed, malformed and decreasing pairs still make the arc (120 s).
        ("T,,,A,1\nT,,,B,2\n", [(0, 1, 120.0)]),
        ("T,08:00:00,08:00:00,A,1\nT,bad,bad,B,2\n", [(0, 1, 120.0)]),
        ("T,08:00:00,08:00:00,A,1\nT,07:00:00,07:00:00,B,2\n", [(0, 1, 120.0)]),
        # Sequence order, not file order; a repeated stop makes no self-loop.
        ("T,,,C,3\nT,,,A,1\nT,,,B,2\n", [(0, 1, 120.0), (1, 2, 120.0)]),
        ("T,,,A,1\nT,,,A,2\nT,,,B,3\n", [(0, 1, 120.0)]),
        # A station (location_type 1) is no node: its neighbours are joined.
        ("T,,,A,1\nT,,,S,2\nT,,,B,3\n", [(0, 1, 120.0)]),
        # Unknown stops, empty ids and short rows are skipped.
        ("T,,,A,1\nT,,,Z,2\n,,,B,3\nT,,,,4\nT\nT,,,B,5\n", [(0, 1, 120.0)]),
        # Equal sequences keep their file order.
        ("T,,,B,1\nT,,,A,1\nT,,,C,1\n", [(0, 2, 120.0), (1, 0, 120.0)]),
        ("T,,,A,x\nT,,,B,-1\n", [(1, 0, 120.0)]),
    ],
)
def test_stop_time_rules(tmp_path, stop_times, expected):
    stops = STOPS + "S,station,0,0,1\n"
    g, arcs = load(feed(tmp_path, stop_times, stops=stops))
    assert g.node_count == 3
    assert [a[:3] for a in arcs] == expected


@pytest.mark.parametrize(
    "stops, coords",
    [
        ("stop_id,stop_lat,stop_lon\nA,1,2\nA,5,5\n,3,3\nB,x,\nC, 7.5e0abc,8\n", [[1, 2], [0, 0], [7.5, 8]]),
        ("stop_id,location_type\nA,0\nB,2\nC,\n", [[0, 0], [0, 0]]),
    ],
)
def test_stop_rows(tmp_path, stops, coords):
    g, _ = load(feed(tmp_path, "", stops=stops))
    assert g.node_coordinates().tolist() == coords and g.edge_count == 0


@pytest.mark.parametrize("text", ["1e999", "-1e999", "1e-400", "-1e-400", "1e-310", "1e999 north",
                                  "nan", "inf", "-inf", "NaN", "-Infinity", "nan(7)", "inf north"])
def test_out_of_range_or_non_finite_coordinate_counts_as_not_parsed(tmp_path, text):
    # strtod would give +-inf, +-0 or a subnormal with ERANGE, or read "nan" and
    # "inf" as they stand: none is the stop's position.
    stops = f"stop_id,stop_lat,stop_lon\nA,{text},2\nB,3,{text}\nC,1e-300,-1e300\n"
    g, _ = load(feed(tmp_path, "", stops=stops))
    assert g.node_coordinates().tolist() == [[0, 2], [3, 0], [1e-300, -1e300]]


@pytest.mark.parametrize(
    "name, content",
    [
        ("byte-order mark", b"\xef\xbb\xbftrip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
                            b"T,08:00:00,08:00:00,A,1\nT,08:05:00,08:05:00,B,2\n"),
        ("CRLF", b"trip_id,arrival_time,departure_time,stop_id,stop_sequence\r\n"
                 b"T,08:00:00,08:00:00,A,1\r\nT,08:05:00,08:05:00,B,2\r\n"),
        ("quotes", b'"trip_id","arrival_time","departure_time","stop_id","stop_sequence"\n'
                   b'"T","08:00:00","08:00:00","A","1"\n"T","08:05:00","08:05:00","B","2"'),
        ("blank lines", b"trip_id,arrival_time,departure_time,stop_id,stop_sequence\n\n"
                        b"T,08:00:00,08:00:00,A,1\n\nT,08:05:00,08:05:00,B,2\n\n"),
        ("duplicate column", b"trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_id\n"
                             b"T,08:00:00,08:00:00,A,1,C\nT,08:05:00,08:05:00,B,2,C\n"),
    ],
)
def test_csv_quirks_in_stop_times(tmp_path, name, content):
    d = feed(tmp_path, None)
    (d / "stop_times.txt").write_bytes(content)
    assert load(d)[1] == [(0, 1, 300.0, pytest.approx(60 / 18))], name


def test_csv_quirks_in_ids(tmp_path):
    stops = ('\ufeffstop_id,stop_name,stop_lat,stop_lon\r\n"A,1","Say ""hi""",1,2\r\n'
             '"B\nx","multi\nline",3,4\r\nC,short\r\n')
    stop_times = '"T",,,"A,1",1\n"T",,,"B\nx",2\nT,,,C,3\n'
    g, arcs = load(feed(tmp_path, stop_times, stops=stops))
    assert g.node_coordinates().tolist() == [[1, 2], [3, 4], [0, 0]]
    assert [a[:2] for a in arcs] == [(0, 1), (1, 2)]


def test_trailing_slash_and_empty_feed(tmp_path):
    d = feed(tmp_path, one_trip_times(("08:00:00", "08:01:00")))
    assert load(str(d) + "/")[1] == load(str(d))[1]


@pytest.mark.parametrize(
    "missing, message",
    [
        ("stops.txt", "GTFS: cannot open required file: {dir}/stops.txt"),
        ("routes.txt", "GTFS: cannot open required file: {dir}/routes.txt"),
        ("trips.txt", "GTFS: cannot open required file: {dir}/trips.txt"),
        ("stop_times.txt", "GTFS: cannot open required file: {dir}/stop_times.txt"),
    ],
)
def test_missing_files(tmp_path, missing, message):
    d = feed(tmp_path, "")
    (d / missing).unlink()
    with pytest.raises(RuntimeError) as info:
        load(d)
    assert str(info.value) == message.format(dir=d)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"stops": "name,stop_lat\nA,1\n"}, "GTFS: stops.txt missing stop_id column"),
        ({"stops": ""}, "GTFS: stops.txt missing stop_id column"),
        ({"header": "", "stop_times": ""}, "GTFS: stop_times.txt is empty"),
        ({"header": "trip_id,stop_id\n"}, "GTFS: stop_times.txt missing trip_id / stop_id / stop_sequence"),
        ({"header": "\n"}, "GTFS: stop_times.txt missing trip_id / stop_id / stop_sequence"),
    ],
)
def test_errors(tmp_path, kwargs, message):
    kwargs.setdefault("stop_times", "T,,,A,1\n")
    d = feed(tmp_path, **kwargs)
    with pytest.raises(RuntimeError) as info:
        load(d)
    assert str(info.value) == message


def test_config_objects():
    cfg = _tovrin.GtfsConfig()
    assert cfg.dir == "" and cfg.window_hours == 18.0 and cfg.capacity_model.subway == 1000.0
    cfg.capacity_model.bus = 50.0
    assert cfg.capacity_model.bus == 50.0
    model = _tovrin.GtfsCapacityModel()
    assert [model.bus, model.tram, model.subway, model.rail, model.ferry, model.lift, model.other] == [
        60.0, 180.0, 1000.0, 800.0, 400.0, 40.0, 60.0]
    model.rail = 1.0
    cfg.capacity_model = model
    model.rail = 2.0
    assert cfg.capacity_model.rail == 1.0
    with pytest.raises(TypeError):
        _tovrin.GtfsConfig(1)
    with pytest.raises(RuntimeError):
        _tovrin.load_gtfs_network(None)
    with pytest.raises(TypeError):
        _tovrin.load_gtfs_network("dir")


def mbta_oracle(path, stop_index):
    """Arcs of the stop times with the csv module: consecutive stops of each
    trip by sequence, weight the mean timed duration, 120 s when untimed."""
    trips = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            trips.setdefault(row["trip_id"], []).append(row)
    stats = {}

    def secs(t):
        h, m, s = t.split(":")
        return int(h) * 3600 + int(m) * 60 + int(s)

    for rows in trips.values():
        rows.sort(key=lambda r: int(r["stop_sequence"]))
        for a, b in zip(rows, rows[1:]):
            u, v = stop_index[a["stop_id"]], stop_index[b["stop_id"]]
            if u == v:
                continue
            total, timed, count = stats.get((u, v), (0, 0, 0))
            d = secs(b["arrival_time"]) - secs(a["departure_time"])
            stats[(u, v)] = (total + max(d, 0), timed + (d >= 0), count + 1)
    return {k: (total / timed if timed else 120.0, count) for k, (total, timed, count) in stats.items()}


def test_mbta_stop_times_smoke(tmp_path):
    with open(MBTA, newline="") as f:
        rows = list(csv.DictReader(f))
    stop_ids = list(dict.fromkeys(r["stop_id"] for r in rows))
    trip_ids = list(dict.fromkeys(r["trip_id"] for r in rows))
    stops = "stop_id,stop_lat,stop_lon\n" + "".join(f"{s},{i * 0.01},{-71 + i * 0.01}\n"
                                                    for i, s in enumerate(stop_ids))
    trips = "route_id,trip_id\n" + "".join(f"R{i % 3},{t}\n" for i, t in enumerate(trip_ids))
    routes = "route_id,route_type\nR0,3\nR1,1\nR2,2\n"
    d = feed(tmp_path, None, stops=stops, trips=trips, routes=routes)
    shutil.copy(MBTA, d / "stop_times.txt")
    g, arcs = load(d)
    expected = mbta_oracle(MBTA, {s: i for i, s in enumerate(stop_ids)})
    assert g.node_count == len(stop_ids)
    assert {(s, t): w for s, t, w, _ in arcs} == pytest.approx({k: v[0] for k, v in expected.items()})
    assert len(arcs) == len(expected)
    assert all(c > 0 for *_, c in arcs)


def test_dir_with_null_byte():
    cfg = _tovrin.GtfsConfig()
    cfg.dir = "feed\0dir"
    with pytest.raises(ValueError):
        _tovrin.load_gtfs_network(cfg)


def test_damaged_feeds_fail_cleanly(tmp_path, isolated):
    """Cut and scrambled stop times load or raise, never crash."""
    r = isolated(f"""
        import pathlib, random, _tovrin
        d = pathlib.Path({str(tmp_path)!r})
        (d / "stops.txt").write_text("stop_id,stop_lat,stop_lon\\nA,1,2\\nB,3,4\\nC,5,6\\n")
        (d / "routes.txt").write_text("route_id,route_type\\nR,3\\n")
        (d / "trips.txt").write_text("trip_id,route_id\\nT,R\\n")
        data = b"trip_id,arrival_time,departure_time,stop_id,stop_sequence\\n" + b"".join(
            b"T%d,0%d:00:00,0%d:01:00,%s,%d\\n" % (i % 3, i % 10, i % 10, b"ABC"[i % 3:i % 3 + 1], i) for i in range(60))
        rng = random.Random(3)
        cfg = _tovrin.GtfsConfig()
        cfg.dir = str(d)
        for k in range(400):
            b = bytearray(data[: rng.randrange(len(data) + 1)])
            for _ in range(rng.randrange(4)):
                if b:
                    b[rng.randrange(len(b))] = rng.choice(b'",:\\r\\n0123456789ABT\\xef')
            (d / "stop_times.txt").write_bytes(bytes(b))
            try:
                g, cap = _tovrin.load_gtfs_network(cfg)
                assert len(cap) == g.edge_count
            except RuntimeError:
                pass
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_numbers_parse_the_same_under_a_comma_locale(tmp_path, isolated):
    """A locale whose decimal mark is a comma, set by Python code, changes no loaded number."""
    d = feed(tmp_path, one_trip_times(("08:00:00", "08:01:00")),
             stops="stop_id,stop_lat,stop_lon\nA,10.25,20.5\nB,-1.5e1,2.75\n")
    (tmp_path / "a.dat").write_text('1,"n","c","l","AAA","I",48.5,-2.25,0\n2,"n","c","l","BBB","I",1.5,2.5,0\n')
    (tmp_path / "r.dat").write_text("XX,1,AAA,1,BBB,2,,0,738\n")
    r = isolated(f"""
        import locale, _tovrin
        try:
            locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
        except locale.Error:
            print("no locale")
            raise SystemExit
        assert locale.localeconv()["decimal_point"] == ","
        cfg = _tovrin.GtfsConfig()
        cfg.dir = {str(d)!r}
        g, _ = _tovrin.load_gtfs_network(cfg)
        print(g.node_coordinates().tolist())
        g, _ = _tovrin.load_openflights_network({str(tmp_path / "a.dat")!r}, {str(tmp_path / "r.dat")!r})
        print(g.node_coordinates().tolist())
    """)
    assert r.returncode == 0, r.stderr
    if r.stdout.strip() == "no locale":
        pytest.skip("no locale with a decimal comma installed")
    assert r.stdout.split("\n")[:2] == ["[[10.25, 20.5], [-15.0, 2.75]]", "[[48.5, -2.25], [1.5, 2.5]]"]
