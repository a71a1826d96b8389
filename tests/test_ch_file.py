"""Hierarchy file "TVCH": round trips, older versions and damaged files.

Files are parsed and written here from the documented layout alone, so the
native reader and writer are checked against an independent codec.
"""

import struct

import numpy as np
import pytest

import tovrin

NO_MIDDLE = 0xFFFFFFFF
ARRAYS = ["up_offsets", "up_targets", "up_weights", "up_middle",
          "down_offsets", "down_targets", "down_weights", "down_middle", "level", "order"]
F64 = {"up_weights", "down_weights"}


def _vec(buf, pos, dtype):
    (count,) = struct.unpack_from("<Q", buf, pos)
    pos += 8
    size = np.dtype(dtype).itemsize * count
    assert pos + size <= len(buf), "vector runs past the end"
    return np.frombuffer(buf, dtype=dtype, count=count, offset=pos).copy(), pos + size


def read_tvch(path):
    """Parse a hierarchy file of any version into a dict of arrays and a map."""
    buf = open(path, "rb").read()
    assert buf[:4] == b"TVCH"
    version, num_nodes = struct.unpack_from("<II", buf, 4)
    pos = 12
    ch = {"version": version, "num_nodes": num_nodes}
    for side in ("up", "down"):
        ch[side + "_offsets"], pos = _vec(buf, pos, "<u4")
        if version >= 3:
            ch[side + "_targets"], pos = _vec(buf, pos, "<u4")
            ch[side + "_weights"], pos = _vec(buf, pos, "<f8")
        else:
            rec, pos = _vec(buf, pos, np.dtype([("t", "<u4"), ("pad", "<u4"), ("w", "<f8")]))
            ch[side + "_targets"], ch[side + "_weights"] = rec["t"].copy(), rec["w"].copy()
        ch[side + "_middle"], pos = _vec(buf, pos, "<u4")
    ch["level"], pos = _vec(buf, pos, "<u4" if version == 4 else "<u2")
    ch["level"] = ch["level"].astype(np.uint32)
    ch["order"], pos = _vec(buf, pos, "<u4")
    entries = []
    if version >= 2:
        (count,) = struct.unpack_from("<I", buf, pos)
        pos += 4
        for _ in range(count):
            entries.append(struct.unpack_from("<QI", buf, pos))
            pos += 12
    ch["map_entries"] = entries
    ch["shortcut_map"] = dict(entries)
    assert pos == len(buf), "bytes left after the map"
    return ch


def write_tvch(path, ch, version=4, map_entries=None, pad=b"\xab\xcd\xef\x01"):
    """Write `ch` (dict as read_tvch gives) in the layout of `version`."""
    def vec(arr, dtype):
        arr = np.asarray(arr, dtype=dtype)
        return struct.pack("<Q", len(arr)) + arr.tobytes()

    out = [b"TVCH", struct.pack("<II", version, ch["num_nodes"])]
    for side in ("up", "down"):
        out.append(vec(ch[side + "_offsets"], "<u4"))
        if version >= 3:
            out.append(vec(ch[side + "_targets"], "<u4"))
            out.append(vec(ch[side + "_weights"], "<f8"))
        else:
            targets, weights = ch[side + "_targets"], ch[side + "_weights"]
            out.append(struct.pack("<Q", len(targets)))
            for t, w in zip(targets, weights):
                out.append(struct.pack("<I", int(t)) + pad + struct.pack("<d", float(w)))
        out.append(vec(ch[side + "_middle"], "<u4"))
    out.append(vec(ch["level"], "<u4" if version == 4 else "<u2"))
    out.append(vec(ch["order"], "<u4"))
    if version >= 2:
        entries = ch["map_entries"] if map_entries is None else map_entries
        out.append(struct.pack("<I", len(entries)))
        out.extend(struct.pack("<QI", k, m) for k, m in entries)
    data = b"".join(out)
    with open(path, "wb") as f:
        f.write(data)
    return data


def assert_same_fields(a, b, with_map=True):
    assert a["num_nodes"] == b["num_nodes"]
    for name in ARRAYS:
        np.testing.assert_array_equal(a[name], b[name], err_msg=name)
    if with_map:
        assert a["shortcut_map"] == b["shortcut_map"]


def random_graph(seed, n, m):
    rng = np.random.default_rng(seed)
    src = rng.integers(0, n, m).astype(np.uint32)
    dst = rng.integers(0, n, m).astype(np.uint32)
    w = rng.choice([0.0, 1.0, 2.5, 4.0, 7.0, np.inf], m)
    return tovrin.Graph.from_coo(n, src, dst, w)


def all_distances(ch):
    q = tovrin.CHQuery(ch)
    ids = list(range(ch.num_nodes))
    return q.distance_matrix(ids, ids)


@pytest.fixture
def built(tmp_path):
    """A hierarchy with shortcuts, parallel arcs, self-loops and +inf arcs, and its file."""
    g = random_graph(3, 40, 160)
    ch = tovrin.build_ch(g)
    path = tmp_path / "h.tvch"
    ch.save(str(path))
    return ch, path


def test_save_matches_the_documented_layout_byte_for_byte(built, tmp_path):
    ch, path = built
    fields = read_tvch(path)
    assert fields["version"] == 4
    assert any(m != NO_MIDDLE for m in fields["shortcut_map"].values()), "fixture should hold shortcuts"
    # Re-encoding the parsed fields in map order reproduces the file exactly.
    again = write_tvch(tmp_path / "again.tvch", fields)
    assert again == path.read_bytes()


def test_round_trip_keeps_every_field_and_the_distances(built, tmp_path):
    ch, path = built
    loaded = tovrin.CH.load(str(path))
    assert repr(loaded) == repr(ch)
    second = tmp_path / "second.tvch"
    loaded.save(str(second))
    assert_same_fields(read_tvch(path), read_tvch(second))
    np.testing.assert_array_equal(all_distances(loaded), all_distances(ch))


@pytest.mark.parametrize("version", [1, 2, 3, 4])
def test_older_versions_load_into_the_same_hierarchy(built, tmp_path, version):
    ch, path = built
    fields = read_tvch(path)
    crafted = tmp_path / f"v{version}.tvch"
    write_tvch(crafted, fields, version=version)
    loaded = tovrin.CH.load(str(crafted))
    out = tmp_path / "out.tvch"
    loaded.save(str(out))
    back = read_tvch(out)
    assert back["version"] == 4
    assert_same_fields(fields, back, with_map=version >= 2)
    if version == 1:
        assert back["shortcut_map"] == {}
    np.testing.assert_array_equal(all_distances(loaded), all_distances(ch))


def test_u16_levels_widen_without_sign_extension(tmp_path):
    # 40000 nodes without arcs: the permutation needs levels with the top bit set.
    n = 40000
    level = np.arange(n, dtype=np.uint32)[::-1].copy()
    order = np.argsort(level).astype(np.uint32)
    empty_u32, empty_f64 = np.zeros(0, np.uint32), np.zeros(0, np.float64)
    fields = {"num_nodes": n, "level": level, "order": order, "map_entries": []}
    for side in ("up", "down"):
        fields[side + "_offsets"] = np.zeros(n + 1, np.uint32)
        fields[side + "_targets"], fields[side + "_weights"], fields[side + "_middle"] = (
            empty_u32, empty_f64, empty_u32)
    write_tvch(tmp_path / "v3.tvch", fields, version=3)
    tovrin.CH.load(str(tmp_path / "v3.tvch")).save(str(tmp_path / "v4.tvch"))
    back = read_tvch(tmp_path / "v4.tvch")
    assert back["level"][0] == n - 1 and back["level"].max() == n - 1
    np.testing.assert_array_equal(back["level"], level)


def test_sizes_of_empty_hierarchies(tmp_path):
    # A hierarchy built from a graph without nodes: offsets [0] on both sides.
    empty = tovrin.build_ch(tovrin.Graph.from_coo(0, [], [], []))
    empty.save(str(tmp_path / "built.tvch"))
    assert (tmp_path / "built.tvch").stat().st_size == 104
    # The default-constructed form: every array empty, 96 bytes; it loads and
    # saves back unchanged.
    fields = {"num_nodes": 0, "map_entries": []}
    for name in ARRAYS:
        fields[name] = np.zeros(0, np.float64 if name in F64 else np.uint32)
    data = write_tvch(tmp_path / "default.tvch", fields)
    assert len(data) == 96
    loaded = tovrin.CH.load(str(tmp_path / "default.tvch"))
    assert repr(loaded) == "CH(nodes=0, up_edges=0, down_edges=0)"
    loaded.save(str(tmp_path / "again.tvch"))
    assert (tmp_path / "again.tvch").read_bytes() == data


def test_later_duplicate_map_entry_wins(built, tmp_path):
    _, path = built
    fields = read_tvch(path)
    key, middle = next((k, m) for k, m in fields["map_entries"] if m == NO_MIDDLE)
    entries = fields["map_entries"] + [(key, NO_MIDDLE)]
    write_tvch(tmp_path / "dup.tvch", fields, map_entries=entries)
    tovrin.CH.load(str(tmp_path / "dup.tvch")).save(str(tmp_path / "out.tvch"))
    assert read_tvch(tmp_path / "out.tvch")["shortcut_map"] == fields["shortcut_map"]


# --- failures ---------------------------------------------------------------

def test_writer_reports_open_and_write_failures(built, tmp_path):
    ch, _ = built
    missing = str(tmp_path / "no" / "such" / "dir.tvch")
    with pytest.raises(RuntimeError, match="Cannot open file for writing: " + missing):
        ch.save(missing)
    with pytest.raises(RuntimeError, match="/dev/full"):
        ch.save("/dev/full")


def test_reader_reports_a_missing_file(tmp_path):
    missing = str(tmp_path / "absent.tvch")
    with pytest.raises(RuntimeError, match="Cannot open file for reading: " + missing):
        tovrin.CH.load(missing)


def _small_fields():
    """Fields of the built path 0->1->2 plus a shortcut-bearing triangle, by hand.

    Nodes 0..3, contraction order 0, 1, 2, 3 (level = id). Arcs: 1->0 (down row 0,
    target 1), 0->2 (up row 0), and the shortcut 1->2 via 0 (up row 1).
    """
    return {
        "num_nodes": 4,
        "up_offsets": np.array([0, 1, 2, 2, 2], np.uint32),
        "up_targets": np.array([2, 2], np.uint32),
        "up_weights": np.array([1.0, 2.0]),
        "up_middle": np.array([NO_MIDDLE, 0], np.uint32),
        "down_offsets": np.array([0, 1, 1, 1, 1], np.uint32),
        "down_targets": np.array([1], np.uint32),
        "down_weights": np.array([1.0]),
        "down_middle": np.array([NO_MIDDLE], np.uint32),
        "level": np.array([0, 1, 2, 3], np.uint32),
        "order": np.array([0, 1, 2, 3], np.uint32),
        "map_entries": [((1 << 32) | 0, NO_MIDDLE), ((0 << 32) | 2, NO_MIDDLE), ((1 << 32) | 2, 0)],
    }


def _damage(name):
    """Return (bytes of a damaged file, expected message fragment)."""
    f = _small_fields()
    good = write_tvch("/dev/null", f)
    header_end = 12
    if name == "empty":
        return b"", "Invalid magic: expected TVCH"
    if name == "three_bytes":
        return b"TVC", "Invalid magic: expected TVCH"
    if name == "bad_magic":
        return b"TVRL" + good[4:], "Invalid magic: expected TVCH"
    if name == "ends_after_magic":
        return b"TVCH", "Failed to read uint32"
    if name in ("version_0", "version_5"):
        v = int(name[-1])
        return b"TVCH" + struct.pack("<I", v) + good[8:], f"Unsupported CH version: {v}"
    if name == "ends_in_count":
        return good[:header_end + 3], "Failed to read vector size"
    if name == "ends_in_data":
        return good[:header_end + 8 + 6], "Failed to read vector data"
    if name == "ends_in_map":
        return good[:-5], "shortcut map"
    if name == "ends_before_map_count":
        return good[:-(3 * 12 + 2)], "Failed to read uint32"
    if name == "huge_vector_count":
        return good[:header_end] + struct.pack("<Q", 1 << 60) + good[header_end + 8:], "Failed to read vector data"
    if name == "count_wraps_byte_size":
        return good[:header_end] + struct.pack("<Q", (1 << 62) + 1) + good[header_end + 8:], \
            "Failed to read vector data"
    if name == "huge_map_count":
        cut = len(good) - 3 * 12 - 4
        return good[:cut] + struct.pack("<I", 0xFFFFFFFF) + good[cut + 4:], "shortcut map"
    if name == "level_not_permutation":
        f["level"] = np.array([0, 1, 1, 3], np.uint32)
    elif name == "order_not_inverse":
        f["order"] = np.array([1, 0, 2, 3], np.uint32)
    elif name == "level_out_of_range":
        f["level"] = np.array([0, 1, 2, 7], np.uint32)
    elif name == "level_too_short":
        f["level"] = np.array([0, 1, 2], np.uint32)
    elif name == "num_nodes_too_large":
        f["num_nodes"] = 5
    elif name == "target_out_of_range":
        f["up_targets"] = np.array([2, 9], np.uint32)
    elif name == "down_target_out_of_range":
        f["down_targets"] = np.array([0xFFFFFFFF], np.uint32)
    elif name == "offsets_decrease":
        f["up_offsets"] = np.array([0, 2, 1, 2, 2], np.uint32)
    elif name == "offsets_past_arcs":
        f["up_offsets"] = np.array([0, 1, 2, 2, 3], np.uint32)
    elif name == "offsets_too_short":
        f["up_offsets"] = np.array([0, 1, 2], np.uint32)
    elif name == "arc_arrays_differ":
        f["up_middle"] = np.array([NO_MIDDLE], np.uint32)
    elif name == "up_arc_descends":
        f["level"], f["order"] = np.array([0, 1, 3, 2], np.uint32), np.array([0, 1, 3, 2], np.uint32)
        f["up_targets"] = np.array([2, 3], np.uint32)
        f["up_offsets"] = np.array([0, 1, 1, 2, 2], np.uint32)  # row 2 -> 3 goes down
        f["up_middle"] = np.array([NO_MIDDLE, NO_MIDDLE], np.uint32)
    elif name == "middle_above_arc_end":
        f["up_middle"] = np.array([NO_MIDDLE, 3], np.uint32)
    elif name == "middle_is_arc_end":
        f["up_middle"] = np.array([NO_MIDDLE, 1], np.uint32)
    elif name == "middle_out_of_range":
        f["up_middle"] = np.array([NO_MIDDLE, 4], np.uint32)
    elif name == "map_middle_above_end":
        f["map_entries"] = f["map_entries"][:2] + [((1 << 32) | 2, 3)]
    elif name == "map_middle_cycle":
        f["map_entries"] = f["map_entries"][:2] + [((1 << 32) | 2, 2)]
    elif name == "map_key_out_of_range":
        f["map_entries"] = f["map_entries"] + [((9 << 32) | 2, NO_MIDDLE)]
    elif name == "negative_weight":
        f["up_weights"] = np.array([1.0, -2.0])
    elif name == "nan_weight":
        f["down_weights"] = np.array([np.nan])
    else:
        raise AssertionError(name)
    detail = {"level_not_permutation": "permutation", "order_not_inverse": "permutation",
              "level_out_of_range": "permutation", "level_too_short": "level has 3 entries",
              "num_nodes_too_large": "level has 4 entries", "target_out_of_range": "target 9 out of range",
              "down_target_out_of_range": "out of range", "offsets_decrease": "decrease",
              "offsets_past_arcs": "span", "offsets_too_short": "up_offsets has 3 entries",
              "arc_arrays_differ": "differ in length", "up_arc_descends": "climb",
              "middle_above_arc_end": "middle", "middle_is_arc_end": "middle", "middle_out_of_range": "middle",
              "map_middle_above_end": "map middle", "map_middle_cycle": "map middle",
              "map_key_out_of_range": "out of range", "negative_weight": "weight", "nan_weight": "weight"}[name]
    return write_tvch("/dev/null", f), "Invalid hierarchy file", detail


DAMAGED = ["empty", "three_bytes", "bad_magic", "ends_after_magic", "version_0", "version_5",
           "ends_in_count", "ends_in_data", "ends_in_map", "ends_before_map_count",
           "huge_vector_count", "count_wraps_byte_size", "huge_map_count",
           "level_not_permutation", "order_not_inverse", "level_out_of_range", "level_too_short",
           "num_nodes_too_large", "target_out_of_range", "down_target_out_of_range",
           "offsets_decrease", "offsets_past_arcs", "offsets_too_short", "arc_arrays_differ",
           "up_arc_descends", "middle_above_arc_end", "middle_is_arc_end", "middle_out_of_range",
           "map_middle_above_end", "map_middle_cycle", "map_key_out_of_range",
           "negative_weight", "nan_weight"]


def test_hand_made_fields_are_a_valid_hierarchy(tmp_path):
    write_tvch(tmp_path / "ok.tvch", _small_fields())
    ch = tovrin.CH.load(str(tmp_path / "ok.tvch"))
    q = tovrin.CHQuery(ch)
    assert q.distance(1, 2) == 2.0
    assert q.route(1, 2).path == [1, 0, 2]


@pytest.mark.parametrize("name", DAMAGED)
def test_damaged_file_raises_runtime_error(tmp_path, isolated, name):
    data, *messages = _damage(name)
    path = tmp_path / f"{name}.tvch"
    path.write_bytes(data)
    proc = isolated(f"""
        import os, resource, tovrin
        # A damaged count must never turn into a large allocation. The address
        # space cap can't coexist with AddressSanitizer's shadow memory, which
        # catches oversized allocations itself.
        if not os.environ.get("TOVRIN_SANITIZED"):
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            tovrin.CH.load({str(path)!r})
        except RuntimeError as e:
            print("RuntimeError:", e)
        else:
            print("loaded")
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("RuntimeError:"), proc.stdout
    for message in messages:
        assert message in proc.stdout


def test_every_truncation_is_refused(tmp_path, isolated):
    data = write_tvch(tmp_path / "small.tvch", _small_fields())
    proc = isolated(f"""
        import tovrin
        data = open({str(tmp_path / "small.tvch")!r}, "rb").read()
        for cut in range(len(data)):
            with open({str(tmp_path / "cut.tvch")!r}, "wb") as f:
                f.write(data[:cut])
            try:
                tovrin.CH.load({str(tmp_path / "cut.tvch")!r})
            except RuntimeError:
                continue
            print("accepted", cut)
        print("done")
    """)
    assert len(data) > 200
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "done\n"


def _doubling_fields(depth, n=64):
    """Every pair (u, v) with 1 <= min(u, v) <= depth is a shortcut via min(u, v) - 1.

    Levels equal ids, so each middle lies just below both ends and the file
    passes every structural check, but both halves of a shortcut are shortcuts
    again: a pair whose lower end is k unpacks into 2**k input arcs. The single
    upward arc 5->6 (via 4) is a route of 2**5 = 32 arcs.
    """
    entries = [((u << 32) | v, min(u, v) - 1 if 1 <= min(u, v) <= depth else NO_MIDDLE)
               for u in range(n) for v in range(n)]
    up_offsets = np.zeros(n + 1, np.uint32)
    up_offsets[6:] = 1
    return {
        "num_nodes": n,
        "up_offsets": up_offsets,
        "up_targets": np.array([6], np.uint32),
        "up_weights": np.array([1.0]),
        "up_middle": np.array([4], np.uint32),
        "down_offsets": np.zeros(n + 1, np.uint32),
        "down_targets": np.array([], np.uint32),
        "down_weights": np.array([]),
        "down_middle": np.array([], np.uint32),
        "level": np.arange(n, dtype=np.uint32),
        "order": np.arange(n, dtype=np.uint32),
        "map_entries": entries,
    }


def test_shortcuts_unpacking_into_more_arcs_than_a_route_can_have_are_refused(tmp_path, isolated):
    # 64 nodes: no route has more than 63 arcs, but a pair with lower end 63
    # would unpack into 2**63 of them (routes and the shortcut index ran out of memory).
    path = tmp_path / "doubling.tvch"
    write_tvch(path, _doubling_fields(depth=63))  # about 50 KB
    proc = isolated(f"""
        import os, resource, tovrin
        if not os.environ.get("TOVRIN_SANITIZED"):
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            ch = tovrin.CH.load({str(path)!r})
            tovrin.ShortcutIndex(ch)
            print(len(tovrin.CHQuery(ch).route(5, 6).path))
        except RuntimeError as e:
            print("RuntimeError:", e)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("RuntimeError: Invalid hierarchy file"), proc.stdout
    assert "unpacks into 64 arcs, more than the 63" in proc.stdout


def test_nesting_within_the_route_bound_still_loads(tmp_path):
    # Lower ends up to 5 unpack into at most 32 arcs, within the bound of 63.
    write_tvch(tmp_path / "nested.tvch", _doubling_fields(depth=5))
    ch = tovrin.CH.load(str(tmp_path / "nested.tvch"))
    route = tovrin.CHQuery(ch).route(5, 6)
    assert len(route.path) == 33 and route.path[0] == 5 and route.path[-1] == 6
    assert tovrin.ShortcutIndex(ch).size() > 0
