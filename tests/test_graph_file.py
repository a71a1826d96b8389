"""The binary graph file: layout, round trips, version 1, damaged files."""

import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

import _tovrin
from _tovrin import Graph


# --- the documented layout, written independently of the library ------------

def u32(x):
    return struct.pack("<I", x)


def array(fmt, items):
    """A u64 element count followed by the raw little-endian elements."""
    return struct.pack("<Q", len(items)) + b"".join(struct.pack("<" + fmt, *(
        it if isinstance(it, tuple) else (it,))) for it in items)


def v2_file(offsets, targets, weights, coords=None, flags=None, version=2):
    if flags is None:
        flags = 1 if coords else 0
    data = b"TVRL" + u32(version) + u32(flags)
    data += array("I", offsets) + array("I", targets) + array("d", weights)
    if coords is not None:
        data += array("dd", coords)
    return data


def v1_file(offsets, arcs, coords=None, flags=None, padding=0xDEADBEEF):
    if flags is None:
        flags = 1 if coords else 0
    data = b"TVRL" + u32(1) + u32(flags) + array("I", offsets)
    data += array("IId", [(t, padding, w) for t, w in arcs])
    if coords is not None:
        data += array("dd", coords)
    return data


# A small graph: 0->1 (1.5), 0->2 (inf, a closed road), 2->0 (0.25), 2->2 (-0.0).
OFFSETS = [0, 2, 2, 4]
TARGETS = [1, 2, 0, 2]
WEIGHTS = [1.5, float("inf"), 0.25, -0.0]
COORDS = [(49.61, 6.13), (49.5, 5.98), (-33.9, 151.2)]


def small_graph(with_coords):
    return Graph.from_coo(3, [0, 0, 2, 2], TARGETS, WEIGHTS,
                          coords=COORDS if with_coords else None)


def write(tmp_path, name, data):
    p = tmp_path / name
    p.write_bytes(data)
    return str(p)


def bits(a):
    return np.ascontiguousarray(a).view(np.uint8).tobytes()


# --- writing -----------------------------------------------------------------

@pytest.mark.parametrize("with_coords", [False, True])
def test_save_writes_documented_layout(tmp_path, with_coords):
    p = tmp_path / "g.tvrl"
    small_graph(with_coords).save(str(p))
    expected = v2_file(OFFSETS, TARGETS, WEIGHTS, COORDS if with_coords else None)
    assert p.read_bytes() == expected


def test_empty_graph_layout(tmp_path):
    p = tmp_path / "empty.tvrl"
    Graph([0], [], []).save(str(p))
    assert p.read_bytes() == (b"TVRL" + u32(2) + u32(0) + struct.pack("<Q", 1) + u32(0)
                              + struct.pack("<Q", 0) * 2)
    g = Graph.load(str(p))
    assert (g.node_count, g.edge_count, g.has_coordinates) == (0, 0, False)


@pytest.mark.parametrize("with_coords", [False, True])
def test_round_trip_is_bit_exact(tmp_path, with_coords):
    rng = np.random.default_rng(7)
    n, m = 200, 1500
    src = rng.integers(0, n, m).astype(np.uint32)
    dst = rng.integers(0, n, m).astype(np.uint32)
    w = rng.random(m) * 1e3
    w[::97] = np.inf
    w[::89] = 0.0
    coords = rng.random((n, 2)) * 180 - 90 if with_coords else None
    g = Graph.from_coo(n, src, dst, w, coords=coords)

    a, b = tmp_path / "a.tvrl", tmp_path / "b.tvrl"
    g.save(str(a))
    h = Graph.load(str(a))
    h.save(str(b))
    assert a.read_bytes() == b.read_bytes()

    for x, y in zip(g.to_coo(), h.to_coo()):
        assert x.dtype == y.dtype and bits(x) == bits(y)
    assert bits(g.node_coordinates()) == bits(h.node_coordinates())
    assert h.has_coordinates == with_coords
    assert repr(h) == repr(g)


def test_save_overwrites_longer_file(tmp_path):
    p = tmp_path / "g.tvrl"
    p.write_bytes(b"x" * 10000)
    small_graph(False).save(str(p))
    assert p.read_bytes() == v2_file(OFFSETS, TARGETS, WEIGHTS)


def test_save_to_missing_directory(tmp_path):
    path = str(tmp_path / "no" / "such" / "g.tvrl")
    with pytest.raises(RuntimeError) as e:
        small_graph(False).save(path)
    assert str(e.value) == "Cannot open file for writing: " + path


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_save_to_full_disk_is_an_error():
    with pytest.raises(RuntimeError, match="^Failed to write file: /dev/full$"):
        small_graph(True).save("/dev/full")


# --- reading -----------------------------------------------------------------

def test_version_1_file(tmp_path):
    p = write(tmp_path, "v1.tvrl", v1_file([0, 1, 1, 1], [(2, 1.5)]))
    g = Graph.load(p)
    s, t, w = g.to_coo()
    assert list(s) == [0] and list(t) == [2] and list(w) == [1.5]
    assert not g.has_coordinates


def test_version_1_file_with_coords_matches_version_2(tmp_path):
    arcs = list(zip(TARGETS, WEIGHTS))
    g1 = Graph.load(write(tmp_path, "v1.tvrl", v1_file(OFFSETS, arcs, COORDS, padding=0xFFFFFFFF)))
    g2 = Graph.load(write(tmp_path, "v2.tvrl", v2_file(OFFSETS, TARGETS, WEIGHTS, COORDS)))
    for x, y in zip(g1.to_coo(), g2.to_coo()):
        assert bits(x) == bits(y)
    assert bits(g1.node_coordinates()) == bits(np.array(COORDS))


def test_unknown_flag_bits_are_ignored(tmp_path):
    g = Graph.load(write(tmp_path, "f.tvrl", v2_file(OFFSETS, TARGETS, WEIGHTS, flags=0xFFFFFFFE)))
    assert not g.has_coordinates and g.edge_count == 4
    g = Graph.load(write(tmp_path, "c.tvrl", v2_file(OFFSETS, TARGETS, WEIGHTS, COORDS, flags=0xFFFFFFFF)))
    assert g.has_coordinates


def test_trailing_bytes_are_not_read(tmp_path):
    g = Graph.load(write(tmp_path, "t.tvrl", v2_file(OFFSETS, TARGETS, WEIGHTS) + b"garbage"))
    assert g.edge_count == 4


def test_load_missing_file(tmp_path):
    path = str(tmp_path / "missing.tvrl")
    with pytest.raises(RuntimeError) as e:
        Graph.load(path)
    assert str(e.value) == "Cannot open file for reading: " + path


def test_load_from_fifo(tmp_path):
    """A stream that cannot seek is read in chunks, not trusted by its count."""
    if not hasattr(os, "mkfifo") or shutil.which("sh") is None:
        pytest.skip("needs FIFOs and cat")
    good = v2_file(OFFSETS, TARGETS, WEIGHTS, COORDS)
    huge = b"TVRL" + u32(2) + u32(0) + struct.pack("<Q", 2**40) + u32(0)
    for k, (data, ok) in enumerate([(good, True), (huge, False)]):
        src = write(tmp_path, f"src{k}.tvrl", data)
        fifo = str(tmp_path / f"pipe{k}")
        os.mkfifo(fifo)
        # load() keeps the interpreter lock, so the writer must be another process.
        writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", src, fifo], stderr=subprocess.DEVNULL)
        try:
            if ok:
                assert Graph.load(fifo).to_coo()[1].tolist() == TARGETS
            else:
                with pytest.raises(RuntimeError, match="^Failed to read vector data$"):
                    Graph.load(fifo)
        finally:
            writer.wait(timeout=10)


# --- damaged files: each case runs in its own interpreter --------------------

GOOD = v2_file(OFFSETS, TARGETS, WEIGHTS, COORDS)
HEADER = b"TVRL" + u32(2) + u32(0)

DAMAGED = {
    "three_bytes": (b"TVR", "Invalid magic: expected TVRL"),
    "empty": (b"", "Invalid magic: expected TVRL"),
    "bad_magic": (b"TVCH" + GOOD[4:], "Invalid magic: expected TVRL"),
    "ends_after_magic": (b"TVRL", "Failed to read uint32"),
    "ends_in_version": (b"TVRL\x02\x00", "Failed to read uint32"),
    "ends_before_flags": (b"TVRL" + u32(2), "Failed to read uint32"),
    "version_0": (b"TVRL" + u32(0) + GOOD[8:], "Unsupported graph version: 0"),
    "version_3": (b"TVRL" + u32(3) + GOOD[8:], "Unsupported graph version: 3"),
    "version_max": (b"TVRL" + u32(0xFFFFFFFF) + GOOD[8:], "Unsupported graph version: 4294967295"),
    "ends_in_count": (HEADER + b"\x01\x00\x00", "Failed to read vector size"),
    "targets_short": (HEADER + array("I", [0, 10]) + struct.pack("<Q", 10) + b"\0" * 32,
                      "Failed to read vector data"),
    "huge_offsets_count": (HEADER + struct.pack("<Q", 2**62) + u32(0), "Failed to read vector data"),
    "max_count": (HEADER + struct.pack("<Q", 2**64 - 1) + u32(0), "Failed to read vector data"),
    "count_overflows_bytes": (HEADER + struct.pack("<Q", 2**62 + 1) + u32(0), "Failed to read vector data"),
    "huge_weights_count": (HEADER + array("I", [0, 1]) + array("I", [0]) + struct.pack("<Q", 2**61),
                           "Failed to read vector data"),
    "huge_coords_count": (v2_file([0, 0], [], [], flags=1) + struct.pack("<Q", 2**60),
                          "Failed to read vector data"),
    "huge_v1_arcs_count": (b"TVRL" + u32(1) + u32(0) + array("I", [0]) + struct.pack("<Q", 2**60),
                           "Failed to read vector data"),
    "coords_flag_without_coords": (v2_file(OFFSETS, TARGETS, WEIGHTS, flags=1), "Failed to read vector size"),
    # Structure: readable, but breaks the CSR invariants.
    "no_offsets": (v2_file([], [], []), "offsets must have at least one entry"),
    "first_offset_not_zero": (v2_file([1, 2, 2, 4], TARGETS, WEIGHTS), "offsets[0] must be 0"),
    "offsets_not_monotone": (v2_file([0, 3, 2, 4], TARGETS, WEIGHTS), "offsets must not decrease"),
    "last_offset_wrong": (v2_file([0, 2, 2, 3], TARGETS, WEIGHTS), "last offset must equal"),
    "last_offset_beyond_targets": (v2_file([0, 2, 2, 99], TARGETS, WEIGHTS), "last offset must equal"),
    "weights_short": (v2_file(OFFSETS, TARGETS, WEIGHTS[:3]), "same length"),
    "target_out_of_range": (v2_file(OFFSETS, [1, 3, 0, 2], WEIGHTS), "target 3 out of range"),
    "target_huge": (v2_file(OFFSETS, [1, 0xFFFFFFFF, 0, 2], WEIGHTS), "target 4294967295 out of range"),
    "nan_weight": (v2_file(OFFSETS, TARGETS, [1.5, float("nan"), 0.25, 0.0]), "not NaN"),
    "negative_weight": (v2_file(OFFSETS, TARGETS, [1.5, -1.0, 0.25, 0.0]), "non-negative"),
    "coords_count_wrong": (v2_file(OFFSETS, TARGETS, WEIGHTS, COORDS[:2]), "coords must be empty or have one"),
    "v1_target_out_of_range": (v1_file([0, 1], [(5, 1.0)]), "target 5 out of range"),
    "v1_nan_weight": (v1_file([0, 1], [(0, float("nan"))]), "not NaN"),
}


@pytest.mark.parametrize("name", list(DAMAGED))
def test_damaged_file_raises_runtime_error(tmp_path, isolated, name):
    data, message = DAMAGED[name]
    path = write(tmp_path, name + ".tvrl", data)
    r = isolated(f"""
        import _tovrin
        try:
            _tovrin.Graph.load({path!r})
        except RuntimeError as e:
            print("RuntimeError:", e)
        else:
            print("loaded")
    """)
    assert r.returncode == 0, r.stderr
    out = r.stdout.strip()
    assert out.startswith("RuntimeError:"), out
    assert message in out
    # Structural damage is reported with the file's name.
    if "read" not in message and "magic" not in message and "version" not in message:
        assert path in out


def test_exact_messages_of_read_failures(tmp_path):
    for name in ["three_bytes", "ends_after_magic", "version_3", "targets_short", "huge_offsets_count"]:
        data, message = DAMAGED[name]
        with pytest.raises(RuntimeError) as e:
            Graph.load(write(tmp_path, name, data))
        assert str(e.value) == message


def test_every_truncation_fails_cleanly(tmp_path, isolated):
    """Cut a valid file (v1 and v2, with coordinates) at every byte: each prefix
    must raise RuntimeError; the sweep runs apart so a crash cannot take the run down."""
    files = [GOOD, v1_file(OFFSETS, list(zip(TARGETS, WEIGHTS)), COORDS)]
    paths = []
    for i, data in enumerate(files):
        for cut in range(len(data)):
            paths.append(write(tmp_path, f"cut{i}_{cut}.tvrl", data[:cut]))
    r = isolated(f"""
        import _tovrin
        bad = []
        for p in {paths!r}:
            try:
                _tovrin.Graph.load(p)
                bad.append(p)
            except RuntimeError:
                pass
        print("loaded:", bad)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "loaded: []"


def test_random_byte_damage_never_crashes(tmp_path, isolated):
    """Flip bytes of a valid file: whatever loads must be a consistent graph."""
    rng = np.random.default_rng(3)
    paths = []
    for k in range(300):
        data = bytearray(GOOD)
        for pos in rng.integers(0, len(data), rng.integers(1, 4)):
            data[pos] = int(rng.integers(0, 256))
        paths.append(write(tmp_path, f"flip{k}.tvrl", bytes(data)))
    r = isolated(f"""
        import _tovrin
        for p in {paths!r}:
            try:
                g = _tovrin.Graph.load(p)
            except RuntimeError:
                continue
            s, t, w = g.to_coo()
            assert len(s) == g.edge_count
            assert all(x < g.node_count for x in t)
            assert not any(x != x or x < 0 for x in w)
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_bytes_path_accepted(tmp_path):
    p = tmp_path / "b.tvrl"
    small_graph(False).save(os.fsencode(str(p)))
    assert Graph.load(bytearray(os.fsencode(str(p)))).edge_count == 4


def test_module_exposes_graph():
    assert _tovrin.Graph.load.__doc__.startswith("load(path: str) -> _tovrin.Graph")
