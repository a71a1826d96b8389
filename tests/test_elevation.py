"""Per-node elevation: SRTM tiles, arrays and the elevation file."""

import math
import struct

import numpy as np
import pytest

import _tovrin

NAN = float("nan")
TILE_BYTES = {1201: 1201 * 1201 * 2, 3601: 3601 * 3601 * 2}


def ramp(size):
    """Heights that change along rows and columns and cross zero and 255, so a
    byte-order or north/south mix-up gives other values."""
    step = 20 if size == 1201 else 8
    r = np.arange(size, dtype=np.int32)[:, None]
    c = np.arange(size, dtype=np.int32)[None, :]
    return (r * step + c - 16000).astype(np.int16)


def write_tile(directory, name, samples):
    path = directory / f"{name}.hgt"
    np.asarray(samples).astype(">i2").tofile(path)
    return path


def graph_at(points):
    """One node per (lat, lon), no arcs."""
    pts = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    none = np.zeros(0, dtype=np.uint32)
    return _tovrin.Graph.from_coo(len(pts), none, none, np.zeros(0), coords=pts)


def bilinear(samples, fy, fx):
    """The tile's bilinear rule with its void fallbacks, written out in NumPy."""
    n = samples.shape[0]
    m = n - 1
    rp, cp = (1.0 - fy) * m, fx * m
    r0, c0 = int(rp), int(cp)
    r1, c1 = min(r0 + 1, m), min(c0 + 1, m)

    def s(r, c):
        v = int(samples[r, c])
        return NAN if v == -32768 else float(v)

    nw, ne, sw, se = s(r0, c0), s(r0, c1), s(r1, c0), s(r1, c1)
    if math.isnan(nw):
        return next((v for v in (ne, sw, se) if not math.isnan(v)), NAN)
    if any(math.isnan(v) for v in (ne, sw, se)):
        return nw
    tx, ty = cp - c0, rp - r0
    return ((1 - tx) * nw + tx * ne) * (1 - ty) + ((1 - tx) * sw + tx * se) * ty


@pytest.mark.parametrize("size", [1201, 3601])
def test_cell_centre_is_the_middle_sample(tmp_path, size):
    samples = ramp(size)
    write_tile(tmp_path, "N37W123", samples)
    elev = _tovrin.load_srtm_elevation(graph_at([(37.5, -122.5)]), str(tmp_path))
    mid = size // 2
    assert elev.node_elevation == [float(samples[mid, mid])]


@pytest.mark.parametrize("size", [1201, 3601])
def test_south_west_corner_reads_the_southern_row(tmp_path, size):
    samples = ramp(size)
    write_tile(tmp_path, "N37W123", samples)
    elev = _tovrin.load_srtm_elevation(graph_at([(37.0, -123.0)]), str(tmp_path))
    assert elev.node_elevation == [float(samples[size - 1, 0])]


@pytest.mark.parametrize(
    "lat, lon, name",
    [
        (37.5, -122.5, "N37W123"),
        (-0.5, -0.5, "S01W001"),
        (0.5, 0.5, "N00E000"),
        (-0.25, 0.75, "S01E000"),
        (-33.9, 151.2, "S34E151"),
        (89.5, 179.5, "N89E179"),
        (-89.5, -179.5, "S90W180"),
    ],
)
def test_tile_names(tmp_path, lat, lon, name):
    samples = ramp(1201)
    write_tile(tmp_path, name, samples)
    elev = _tovrin.load_srtm_elevation(graph_at([(lat, lon)]), str(tmp_path))
    a, b = math.floor(lat), math.floor(lon)
    assert elev.node_elevation[0] == pytest.approx(bilinear(samples, lat - a, lon - b), abs=1e-9)


@pytest.mark.parametrize("sizes", [(1201,) * 4, (3601,) * 4, (3601, 1201, 1201, 3601)])
def test_random_points_over_four_cells_match_numpy(tmp_path, sizes):
    rng = np.random.default_rng(7)
    tiles = {}
    cells = [(a, b) for a in (49, 50) for b in (5, 6)]
    for (a, b), size in zip(cells, sizes):
        samples = (ramp(size).astype(np.int32) + 97 * (a - 49) + 313 * (b - 5)).astype(np.int16)
        if (a, b) == (50, 6):
            samples[rng.random(samples.shape) < 0.3] = -32768  # voids exercise the fallbacks
        tiles[(a, b)] = samples
        write_tile(tmp_path, f"N{a:02d}E{b:03d}", samples)
    # Nodes of the four cells interleaved, so grouping by tile must keep each node's own value.
    pts = np.column_stack([rng.uniform(49.0, 51.0, 400), rng.uniform(5.0, 7.0, 400)])
    elev = _tovrin.load_srtm_elevation(graph_at(pts), str(tmp_path) + "/")
    for (lat, lon), got in zip(pts.tolist(), elev.node_elevation):
        a, b = math.floor(lat), math.floor(lon)
        want = bilinear(tiles[(a, b)], lat - a, lon - b)
        if math.isnan(want):
            assert math.isnan(got)
        else:
            assert got == pytest.approx(want, rel=1e-12, abs=1e-9)


# Cell (600, 600)-(601, 601) of a 1201-sample tile with tx = ty = 0.5.
NW, NE, SW, SE = (600, 600), (600, 601), (601, 600), (601, 601)


@pytest.mark.parametrize(
    "voids, expected",
    [
        ((), "mix"),
        ((NE,), NW),
        ((SW,), NW),
        ((SE,), NW),
        ((NE, SW, SE), NW),
        ((NW,), NE),
        ((NW, SW, SE), NE),
        ((NW, NE), SW),
        ((NW, NE, SE), SW),
        ((NW, NE, SW), SE),
        ((NW, NE, SW, SE), None),
    ],
)
def test_void_fallbacks(tmp_path, voids, expected):
    samples = ramp(1201)
    for r, c in voids:
        samples[r, c] = -32768
    write_tile(tmp_path, "N10E020", samples)
    fy, fx = 1.0 - 600.5 / 1200.0, 600.5 / 1200.0
    got = _tovrin.load_srtm_elevation(graph_at([(10.0 + fy, 20.0 + fx)]), str(tmp_path)).node_elevation[0]
    if expected is None:
        assert math.isnan(got)
    elif expected == "mix":
        corners = [float(samples[p]) for p in (NW, NE, SW, SE)]
        assert got == pytest.approx(sum(corners) / 4, abs=1e-6)
    else:
        assert got == float(samples[expected])


def test_missing_tile_and_missing_coordinates_stay_nan(tmp_path):
    write_tile(tmp_path, "N37W123", ramp(1201))
    elev = _tovrin.load_srtm_elevation(graph_at([(37.5, -122.5), (38.5, -122.5), (37.25, -122.75)]), str(tmp_path))
    values = elev.node_elevation
    assert not math.isnan(values[0]) and math.isnan(values[1]) and not math.isnan(values[2])
    no_coords = _tovrin.make_grid_graph(2, 2)
    assert all(math.isnan(v) for v in _tovrin.load_srtm_elevation(no_coords, str(tmp_path)).node_elevation)


@pytest.mark.parametrize("make", [None, lambda p: p.write_bytes(b""), lambda p: p.symlink_to("/dev/null")],
                         ids=["missing", "file", "device"])
@pytest.mark.parametrize("points", [[(1.5, 1.5)], []], ids=["graph", "empty_graph"])
def test_tile_directory_that_is_not_one_names_it(tmp_path, make, points):
    # A mistyped directory must not read as "no tile covers the graph".
    where = tmp_path / "nowhere"
    if make:
        make(where)
    with pytest.raises(RuntimeError) as e:
        _tovrin.load_srtm_elevation(graph_at(points), str(where))
    assert str(e.value) == f"Cannot open SRTM directory: {where}"


def test_tile_of_wrong_size_names_its_path(tmp_path):
    (tmp_path / "N37W123.hgt").write_bytes(b"\0" * 1000)
    with pytest.raises(RuntimeError) as e:
        _tovrin.load_srtm_elevation(graph_at([(37.5, -122.5)]), str(tmp_path))
    assert str(e.value) == f"Unexpected HGT file size: {tmp_path}/N37W123.hgt"


def test_tile_that_cannot_be_opened(tmp_path):
    (tmp_path / "N37W123.hgt").mkdir()
    with pytest.raises(RuntimeError, match="HGT file"):
        _tovrin.load_srtm_elevation(graph_at([(37.5, -122.5)]), str(tmp_path))


def test_coordinates_off_the_globe_stay_nan(isolated, tmp_path):
    # Tiles that a wrapped or saturated integer conversion would land on.
    for name in ("N00E000", "S01W001", "N90E000", "S91E005", "N05W181", "S90W180"):
        write_tile(tmp_path, name, np.full((1201, 1201), 500, dtype=np.int16))
    proc = isolated(
        f"""
        import math, numpy as np, _tovrin
        inf, nan = float("inf"), float("nan")
        pts = [(nan, 0.5), (0.5, nan), (inf, 0.5), (-inf, 0.5), (0.5, inf), (0.5, -inf), (90.5, 0.5),
               (-90.5, 5.5), (5.5, -180.5), (5.5, 180.5), (1e300, 1e300), (-1e300, -1e300), (0.5, 0.5)]
        none = np.zeros(0, dtype=np.uint32)
        g = _tovrin.Graph.from_coo(len(pts), none, none, np.zeros(0), coords=np.array(pts))
        v = _tovrin.load_srtm_elevation(g, {str(tmp_path)!r}).node_elevation
        print(all(math.isnan(x) for x in v[:-1]), v[-1])
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["True", "500.0"]


def test_embedded_null_in_directory():
    with pytest.raises(ValueError, match="embedded null byte"):
        _tovrin.load_srtm_elevation(graph_at([(1.5, 1.5)]), "a\0b")


@pytest.mark.parametrize(
    "values, node, has",
    [([1.0, NAN], 0, True), ([1.0, NAN], 1, False), ([1.0, NAN], 2, False), ([], 0, False),
     ([0.0], 4294967295, False)],
)
def test_has_elevation(values, node, has):
    assert _tovrin.elevation_from_array(values).has_elevation(node) is has


@pytest.mark.parametrize(
    "values, u, v, expected",
    [([100.0, NAN], 0, 1, 100.0), ([NAN, 120.0], 0, 1, 120.0), ([NAN, NAN], 0, 1, NAN), ([3.0, 7.0], 1, 0, 7.0),
     ([3.0, 7.0], 0, 2, NAN), ([3.0, 7.0], 4294967295, 0, NAN)],
)
def test_edge_max_elevation(values, u, v, expected):
    got = _tovrin.elevation_from_array(values).edge_max_elevation(u, v)
    assert (math.isnan(got) and math.isnan(expected)) or got == expected


def test_elevation_from_array_accepts_sequences():
    assert _tovrin.elevation_from_array([]).node_elevation == []
    assert _tovrin.elevation_from_array((1, 2.5)).node_elevation == [1.0, 2.5]
    assert _tovrin.elevation_from_array(np.array([3.0, -4.0])).node_elevation == [3.0, -4.0]
    e = _tovrin.elevation_from_array([1.0])
    e.node_elevation.append(2.0)
    assert e.node_elevation == [1.0]
    for bad in ("12", [1.0, "x"], np.zeros((2, 2))):
        with pytest.raises(TypeError):
            _tovrin.elevation_from_array(bad)


def test_no_constructor_and_none_arguments(tmp_path):
    with pytest.raises(TypeError, match=r"_tovrin\.ElevationData: No constructor defined!"):
        _tovrin.ElevationData()
    with pytest.raises(RuntimeError):
        _tovrin.load_srtm_elevation(None, str(tmp_path))
    with pytest.raises(RuntimeError):
        _tovrin.save_elevation(None, str(tmp_path / "x.telv"))
    with pytest.raises(TypeError):
        _tovrin.elevation_from_array([1.0]).has_elevation(-1)


# ---- the elevation file ----------------------------------------------------

def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


def test_round_trip_keeps_every_bit(tmp_path):
    raw = np.array([0x7FF8000000000000, 0x7FF8000000000123, 0xFFF0000000000001, 0x8000000000000000],
                   dtype=np.uint64).view(np.float64)
    values = raw.tolist() + [1234.5, -0.25, float("inf")]
    path = tmp_path / "e.telv"
    _tovrin.save_elevation(_tovrin.elevation_from_array(values), str(path))
    data = path.read_bytes()
    assert data[:16] == b"TELV" + struct.pack("<IQ", 1, len(values))
    assert len(data) == 16 + 8 * len(values)
    assert bits(_tovrin.load_elevation(str(path)).node_elevation) == bits(values)


def test_empty_round_trip(tmp_path):
    path = tmp_path / "e.telv"
    _tovrin.save_elevation(_tovrin.elevation_from_array([]), str(path))
    assert path.read_bytes() == b"TELV" + struct.pack("<IQ", 1, 0)
    assert _tovrin.load_elevation(str(path)).node_elevation == []


def test_write_and_open_failures(tmp_path):
    e = _tovrin.elevation_from_array([1.0] * 1000)
    missing = str(tmp_path / "no" / "e.telv")
    with pytest.raises(RuntimeError) as err:
        _tovrin.save_elevation(e, missing)
    assert str(err.value) == f"Cannot open file for writing: {missing}"
    with pytest.raises(RuntimeError) as err:
        _tovrin.load_elevation(missing)
    assert str(err.value) == f"Cannot open file for reading: {missing}"


def test_full_disk_is_reported():
    if not __import__("os").path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    with pytest.raises(RuntimeError, match="/dev/full"):
        _tovrin.save_elevation(_tovrin.elevation_from_array([1.0] * 100000), "/dev/full")


HEADER = b"TELV" + struct.pack("<I", 1)


@pytest.mark.parametrize(
    "content, message",
    [
        (b"", "Invalid magic: expected TELV"),
        (b"TEL", "Invalid magic: expected TELV"),
        (b"TVRL" + struct.pack("<IQ", 1, 0), "Invalid magic: expected TELV"),
        (b"TELV", "Failed to read uint32"),
        (b"TELV\x01\x00", "Failed to read uint32"),
        (b"TELV" + struct.pack("<IQ", 2, 0), "Unsupported elevation version: 2"),
        (b"TELV" + struct.pack("<IQ", 0xFFFFFFFF, 0), "Unsupported elevation version: 4294967295"),
        (HEADER, "Failed to read vector size"),
        (HEADER + b"\x02\x00\x00", "Failed to read vector size"),
        (HEADER + struct.pack("<Q", 3) + struct.pack("<2d", 1.0, 2.0), "Failed to read vector data"),
        (HEADER + struct.pack("<Q", 1) + b"\x00" * 7, "Failed to read vector data"),
        (HEADER + struct.pack("<Q", 1 << 61) + b"\x00" * 64, "Failed to read vector data"),
        (HEADER + struct.pack("<Q", (1 << 64) - 1) + b"\x00" * 64, "Failed to read vector data"),
    ],
)
def test_damaged_files(isolated, tmp_path, content, message):
    path = tmp_path / "bad.telv"
    path.write_bytes(content)
    proc = isolated(
        f"""
        import _tovrin
        try:
            _tovrin.load_elevation({str(path)!r})
        except RuntimeError as e:
            print("RuntimeError:", e)
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == f"RuntimeError: {message}"
