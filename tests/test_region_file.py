"""The region-assignment file: round trip, damaged files and failed writes."""

import os
import struct

import numpy as np
import pytest

import _tovrin as tv
from oracles import error_probe, polygon


def square(lat0, lon0, size):
    return [(lat0, lon0), (lat0, lon0 + size), (lat0 + size, lon0 + size), (lat0 + size, lon0)]


def make_assignment():
    pts = np.array([[0.5, 0.5], [0.5, 1.5], [9.0, 9.0], [0.2, 0.7], [0.5, 2.5]])
    g = tv.Graph.from_coo(len(pts), [], [], [], pts)
    regions = []
    for i, (rid, label) in enumerate([("51001", "Accomack County"), ("", "Ünïcode — label"), ("x", "")]):
        r = tv.RegionSpec()
        r.region_id, r.label, r.boundary = rid, label, polygon(square(0, i, 1))
        regions.append(r)
    return tv.assign_nodes_to_regions(g, regions)


def file_bytes(index, counts, regions, unassigned=None, node_count=None, region_count=None, version=1):
    if unassigned is None:
        unassigned = index.count(-1)
    out = b"TVRA" + struct.pack("<IIII", version, len(index) if node_count is None else node_count,
                                len(regions) if region_count is None else region_count, unassigned)
    out += struct.pack(f"<{len(index)}i", *index) + struct.pack(f"<{len(counts)}I", *counts)
    for rid, label in regions:
        rid, label = rid.encode(), label.encode()
        out += struct.pack("<I", len(rid)) + rid + struct.pack("<I", len(label)) + label
    return out


def test_round_trip(tmp_path):
    a = make_assignment()
    path = str(tmp_path / "a.tvra")
    tv.save_region_assignment(a, path)
    expected = file_bytes([0, 1, -1, 0, 2], [2, 1, 1], [("51001", "Accomack County"), ("", "Ünïcode — label"),
                                                        ("x", "")])
    assert open(path, "rb").read() == expected
    b = tv.load_region_assignment(path)
    assert b.region_index == a.region_index
    assert b.region_node_counts == a.region_node_counts == [2, 1, 1]
    assert b.unassigned_count == a.unassigned_count == 1
    assert [(r.region_id, r.label) for r in b.regions] == [(r.region_id, r.label) for r in a.regions]
    assert all(r.boundary.vertices == [] for r in b.regions)
    assert b.region_id_of(0) == "51001"


def test_empty_assignment_round_trip(tmp_path):
    a = tv.assign_nodes_to_regions(tv.Graph.from_coo(0, [], [], []), [])
    path = str(tmp_path / "e.tvra")
    tv.save_region_assignment(a, path)
    b = tv.load_region_assignment(path)
    assert (b.region_index, b.regions, b.region_node_counts, b.unassigned_count) == ([], [], [], 0)


GOOD = file_bytes([0, 1, -1, 0], [2, 1], [("ab", "c"), ("", "de")])

CRAFTED = {
    "bad_magic": (b"TVRB" + GOOD[4:], "Invalid region assignment file (bad magic): "),
    "short_magic": (b"TV", "Invalid region assignment file (bad magic): "),
    "empty_file": (b"", "Invalid region assignment file (bad magic): "),
    "version_2": (file_bytes([0], [1], [("a", "")], version=2), "Unsupported version 2"),
    "huge_node_count": (file_bytes([0], [1], [("a", "")], node_count=0xFFFFFFFF),
                        "Invalid region assignment file (truncated): "),
    "huge_region_count": (file_bytes([0], [1], [("a", "")], region_count=0xFFFFFFFF),
                          "Invalid region assignment file (truncated): "),
    "huge_text_length": (GOOD[:-6] + struct.pack("<I", 0xFFFFFFF0) + b"de",
                         "Invalid region assignment file (truncated): "),
    "index_beyond_regions": (file_bytes([0, 2, -1, 0], [2, 1], [("ab", "c"), ("", "de")]),
                             "Invalid region assignment file (region index 2 out of range): "),
    "index_below_minus_one": (file_bytes([0, -2, -1, 0], [2, 1], [("ab", "c"), ("", "de")]),
                              "Invalid region assignment file (region index -2 out of range): "),
    "counts_disagree": (file_bytes([0, 1, -1, 0], [1, 2], [("ab", "c"), ("", "de")]),
                        "Invalid region assignment file (region node counts disagree with the region indices): "),
    "unassigned_disagrees": (file_bytes([0, 1, -1, 0], [2, 1], [("ab", "c"), ("", "de")], unassigned=3),
                             "Invalid region assignment file (unassigned count disagrees with the region indices): "),
    # Every writer wrote Python text: other bytes in a label are damage, not a
    # file that loads and then fails when the label is read.
    "label_not_utf8": (GOOD[:-2] + b"d\xff", "Invalid region assignment file (text is not UTF-8): "),
    "label_surrogate": (GOOD[:-6] + struct.pack("<I", 3) + b"\xed\xa0\x80",
                        "Invalid region assignment file (text is not UTF-8): "),
}


@pytest.mark.parametrize("name", sorted(CRAFTED))
def test_crafted_files(isolated, tmp_path, name):
    data, message = CRAFTED[name]
    path = tmp_path / "crafted.tvra"
    path.write_bytes(data)
    r = isolated(error_probe("import _tovrin as tv\n", f"tv.load_region_assignment({str(path)!r})"))
    assert r.returncode == 0, r.stderr
    suffix = "" if message.startswith("Unsupported") else str(path)
    assert r.stdout == f"RuntimeError {message}{suffix}\n"


def test_every_truncation_point_fails_cleanly(isolated, tmp_path):
    paths = []
    for cut in range(len(GOOD)):
        p = tmp_path / f"cut{cut}.tvra"
        p.write_bytes(GOOD[:cut])
        paths.append(str(p))
    code = f"""
import _tovrin as tv
for p in {paths!r}:
    try:
        tv.load_region_assignment(p)
        print("loaded", p)
    except RuntimeError as e:
        print(str(e).split(":")[0])
"""
    r = isolated(code)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines == ["Invalid region assignment file (bad magic)"] * 4 + \
        ["Invalid region assignment file (truncated)"] * (len(GOOD) - 4)


def test_open_and_write_failures(tmp_path):
    a = make_assignment()
    missing = str(tmp_path / "no" / "such.tvra")
    with pytest.raises(RuntimeError, match="^Cannot open for writing: "):
        tv.save_region_assignment(a, missing)
    with pytest.raises(RuntimeError, match="^Cannot open for reading: "):
        tv.load_region_assignment(missing)
    with pytest.raises(ValueError):
        tv.save_region_assignment(a, "a\0b")
    with pytest.raises(RuntimeError):
        tv.save_region_assignment(None, str(tmp_path / "x.tvra"))


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_full_disk_is_an_error():
    with pytest.raises(RuntimeError, match="^Failed to write file: /dev/full$"):
        tv.save_region_assignment(make_assignment(), "/dev/full")

