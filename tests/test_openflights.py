"""OpenFlights air routes: the bundled files against a csv-module oracle, the
file format's quirks and the open errors."""

import math
import pathlib

import pytest

import _tovrin
from oracles import openflights_oracle

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "openflights"
AIRPORTS = DATA / "airports.dat"
ROUTES = DATA / "routes.dat"


def haversine(a, b):
    (lat1, lon1), (lat2, lon2) = a, b
    p1, p2 = math.radians(lat1), math.radians(lat2)
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lon2 - lon1) / 2) ** 2
    return 2 * 6371000.0 * math.asin(math.sqrt(h))


def graph_arcs(g):
    s, t, w = g.to_coo()
    return list(zip(s.tolist(), t.tolist())), w.tolist()


@pytest.mark.parametrize("collapse", [True, False])
@pytest.mark.parametrize("drop_codeshare", [True, False])
def test_bundled_files_match_csv_oracle(collapse, drop_codeshare):
    coords, codes, arcs = openflights_oracle(AIRPORTS, ROUTES, collapse, drop_codeshare)
    g, cap, got_codes = _tovrin.load_openflights_network_ex(str(AIRPORTS), str(ROUTES), collapse, drop_codeshare)
    assert cap == []
    assert got_codes == codes
    assert g.node_count == len(coords)
    assert g.node_coordinates().tolist() == [list(c) for c in coords]
    got, weights = graph_arcs(g)
    # CSR order is the file order of each source's routes.
    assert got == sorted(arcs, key=lambda a: a[0])
    for (s, t), w in zip(got, weights):
        assert w == pytest.approx(haversine(coords[s], coords[t]), rel=1e-9, abs=1e-6)
    g2, cap2 = _tovrin.load_openflights_network(str(AIRPORTS), str(ROUTES), collapse, drop_codeshare)
    assert cap2 == [] and graph_arcs(g2) == (got, weights)


def test_default_flags_collapse_and_drop_codeshares():
    default, _ = _tovrin.load_openflights_network(str(AIRPORTS), str(ROUTES))
    explicit, _ = _tovrin.load_openflights_network(str(AIRPORTS), str(ROUTES), True, True)
    assert graph_arcs(default) == graph_arcs(explicit)
    loose, _ = _tovrin.load_openflights_network(str(AIRPORTS), str(ROUTES), False, False)
    assert loose.edge_count > default.edge_count


AIRPORT_LINES = [
    '1,"Alpha, Field","Town","Land","AAA","AAAA",10.0,20.0,0,0,"U","x","airport","src"',
    '2,"Beta ""B"" Port","Town","Land","BBB","BBBB",11.0,21.0,0,0,"U","x","airport","src"',
    '3,"Gamma","Town","Land",\\N,"CCCC",12.0,22.0,0,0,"U","x","airport","src"',
    '4,"Not a number","Town","Land","DDD","DDDD",nan,22.0,0,0,"U","x","airport","src"',
    '5,"Infinite","Town","Land","EEE","EEEE",10.0,inf,0,0,"U","x","airport","src"',
    '6,"Missing","Town","Land","FFF","FFFF",\\N,22.0,0,0,"U","x","airport","src"',
    '1,"Duplicate id","Town","Land","ZZZ","ZZZZ",50.0,50.0,0,0,"U","x","airport","src"',
    '7,"Second AAA","Town","Land","AAA","AAAB",13.0,23.0,0,0,"U","x","airport","src"',
    '8,"Short","Town"',
    "",
    '9,"Lonely","Town","Land","GGG","GGGG",14.0,24.0,0,0,"U","x","airport","src"\r',
]


def write_pair(tmp_path, routes):
    a = tmp_path / "airports.dat"
    r = tmp_path / "routes.dat"
    a.write_text("\n".join(AIRPORT_LINES) + "\n", encoding="utf-8")
    r.write_text("\n".join(routes) + "\n", encoding="utf-8")
    return str(a), str(r)


def test_airport_rows_quotes_and_unusable_coordinates(tmp_path):
    a, r = write_pair(tmp_path, [])
    g, cap, codes = _tovrin.load_openflights_network_ex(a, r)
    # Non-finite or missing coordinates drop the airport; the first row of an id wins.
    assert codes == ["AAA", "BBB", "", "AAA", "GGG"]
    assert g.node_coordinates().tolist() == [[10, 20], [11, 21], [12, 22], [13, 23], [14, 24]]
    assert g.edge_count == 0 and cap == []


@pytest.mark.parametrize("text", ["1e999", "-1e999", "1e-400", "-1e-400", "1e-310"])
def test_out_of_range_coordinate_drops_the_airport(tmp_path, text):
    # An underflow is a failed conversion too: the airport must not sit at 0.0.
    a = tmp_path / "airports.dat"
    r = tmp_path / "routes.dat"
    a.write_text(f'1,"A","T","L","AAA","AAAA",{text},20.0\n2,"B","T","L","BBB","BBBB",11.0,{text}\n'
                 '3,"C","T","L","CCC","CCCC",1e-300,-179.5\n')
    r.write_text("")
    g, _, codes = _tovrin.load_openflights_network_ex(str(a), str(r))
    assert codes == ["CCC"] and g.node_coordinates().tolist() == [[1e-300, -179.5]]


@pytest.mark.parametrize(
    "route, expected",
    [
        ("XX,1,AAA,1,BBB,2,,0,738", [(0, 1)]),
        ("XX,1,AAA,\\N,BBB,\\N,,0,738", [(0, 1)]),  # resolved by code, first AAA wins
        ("XX,1,QQQQ,\\N,BBB,2,,0,738", []),  # unknown code
        ("XX,1,AAA,1,,3,,0,738", [(0, 2)]),  # airport without a code, found by id
        ("XX,1,AAA,1,AAA,1,,0,738", []),  # self-loop
        ("XX,1,AAA,1,BBB,2,Y,0,738", []),  # codeshare dropped by default
        ("XX,1,AAA,1,DDD,4,,0,738", []),  # airport skipped for its NaN latitude
        ("XX,1,AAA,1,BBB", []),  # short row
        ('"X,Y",1,"AAA",1,"BBB",2,"",0,"738"', [(0, 1)]),  # quoted comma in the airline
    ],
)
def test_route_rows(tmp_path, route, expected):
    a, r = write_pair(tmp_path, [route])
    g, _ = _tovrin.load_openflights_network(a, r)
    assert graph_arcs(g)[0] == expected


def test_parallel_routes_and_symmetric_weights(tmp_path):
    routes = ["XX,1,AAA,1,BBB,2,,0,738", "YY,2,AAA,1,BBB,2,,0,738", "XX,1,BBB,2,AAA,1,,0,738",
              "ZZ,3,AAA,1,BBB,2,Y,0,738"]
    a, r = write_pair(tmp_path, routes)
    collapsed, _ = _tovrin.load_openflights_network(a, r, True, True)
    arcs, w = graph_arcs(collapsed)
    assert arcs == [(0, 1), (1, 0)] and w[0] == w[1] and w[0] > 0
    assert graph_arcs(_tovrin.load_openflights_network(a, r, False, True)[0])[0] == [(0, 1), (0, 1), (1, 0)]
    assert graph_arcs(_tovrin.load_openflights_network(a, r, False, False)[0])[0] == [
        (0, 1), (0, 1), (0, 1), (1, 0)]


def test_open_errors(tmp_path):
    a, r = write_pair(tmp_path, [])
    missing = str(tmp_path / "none.dat")
    with pytest.raises(RuntimeError, match="^Cannot open OpenFlights airports file: " + missing):
        _tovrin.load_openflights_network(missing, r)
    with pytest.raises(RuntimeError, match="^Cannot open OpenFlights routes file: " + missing):
        _tovrin.load_openflights_network_ex(a, missing)
    with pytest.raises(ValueError):
        _tovrin.load_openflights_network(a + "\0x", r)
    with pytest.raises(TypeError):
        _tovrin.load_openflights_network(a, r, "yes")


@pytest.mark.parametrize(
    "field, code",
    [
        ('"AB"', "AB"),
        ('"A""B"', 'A"B'),
        ('X"Y,Z"W', "XY,ZW"),
        ('"A\rB"', "A\rB"),
        ("A\rB", "AB"),
        ('""', ""),
        ('"\\N"', ""),
    ],
)
def test_field_quoting(tmp_path, field, code):
    a = tmp_path / "airports.dat"
    r = tmp_path / "routes.dat"
    a.write_bytes(f'1,"n","c","l",{field},"ICAO",1.5,2.5,0,0,"U","x","airport","src"\n'.encode())
    r.write_bytes(b"")
    _, _, codes = _tovrin.load_openflights_network_ex(str(a), str(r))
    assert codes == [code]


@pytest.mark.parametrize(
    "route_ids, resolved",
    [(("7", "1234567"), True), (("07", "1234567"), False), (("7", "01234567"), False), (("+7", "1234567"), False),
     (("x7", "1234567"), True)],
)
def test_airport_ids_are_text(tmp_path, route_ids, resolved):
    a = tmp_path / "airports.dat"
    r = tmp_path / "routes.dat"
    a.write_text('7,"n","c","l",\\N,"I",1,2,0\n1234567,"n","c","l",\\N,"I",3,4,0\nx7,"n","c","l",\\N,"I",5,6,0\n')
    src, dst = route_ids
    r.write_text(f"XX,1,\\N,{src},\\N,{dst},,0,738\n")
    g, _ = _tovrin.load_openflights_network(str(a), str(r))
    assert g.node_count == 3
    assert (g.edge_count == 1) == resolved


@pytest.mark.parametrize("code", [b"\xe9X", b"X\xff", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf",
                                  "Zü".encode()])
def test_code_that_is_not_utf8(tmp_path, code):
    # Bytes that are not UTF-8 come back as U+FFFD; the airport and its routes stay.
    a = tmp_path / "airports.dat"
    r = tmp_path / "routes.dat"
    a.write_bytes(b'1,"n\xff","c","l","' + code + b'","I",1,2,0\n2,"m","c","l","BBB","I",3,4,0\n')
    r.write_bytes(b"XX,1," + code + b",\\N,BBB,2,,0,738\n")
    plain, _ = _tovrin.load_openflights_network(str(a), str(r))
    g, _, codes = _tovrin.load_openflights_network_ex(str(a), str(r))
    assert codes == [code.decode("utf-8", errors="replace"), "BBB"]
    assert graph_arcs(g) == graph_arcs(plain) and graph_arcs(g)[0] == [(0, 1)]


@pytest.mark.parametrize("a, b", [((-87.5, 0.0), (87.5, -180.0)), ((-85.75, 10.0), (85.75, -170.0)),
                                  ((0.0, 0.0), (0.0, 180.0))])
def test_antipodal_airports_have_a_finite_weight(tmp_path, a, b):
    # Rounding once pushed the haversine term past 1 here, giving NaN weights.
    ap = tmp_path / "airports.dat"
    rp = tmp_path / "routes.dat"
    ap.write_text(f"1,n,c,l,AAA,I,{a[0]!r},{a[1]!r},0\n2,n,c,l,BBB,I,{b[0]!r},{b[1]!r},0\n")
    rp.write_text("XX,1,AAA,1,BBB,2,,0,738\nXX,1,BBB,2,AAA,1,,0,738\n")
    g, _ = _tovrin.load_openflights_network(str(ap), str(rp))
    assert graph_arcs(g)[1] == pytest.approx([math.pi * 6371000.0] * 2)
