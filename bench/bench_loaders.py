"""Network loaders against what a Python user would otherwise write.

Run: PYTHONPATH=build-NAME:python python bench/bench_loaders.py   (pandas needed)
Targets, each measured in this run:
- OpenFlights (the bundled files): at least 3x faster than only reading both
  files with csv.reader.
- GTFS (a generated feed of two million stop_times rows): at most the time of
  pandas.read_csv of stop_times.txt alone; the pandas pipeline that builds the
  same arcs (read, sort, shift, group) is printed too.
- OPFData and GridSFM (100,000 branches): at most 2x json.load of the same file.
- CAIDA ITDK: arcs per second against a plain Python loop over the same files.
"""

import csv
import json
import os
import pathlib
import random
import tempfile

import _tovrin
from common import best_of

OPENFLIGHTS = pathlib.Path(__file__).resolve().parent.parent / "data" / "openflights"


def bench_openflights():
    airports, routes = str(OPENFLIGHTS / "airports.dat"), str(OPENFLIGHTS / "routes.dat")

    def read_csv_only():
        rows = 0
        for path in (airports, routes):
            with open(path, newline="", encoding="utf-8") as f:
                rows += sum(1 for _ in csv.reader(f))
        return rows

    t_csv, _ = best_of(read_csv_only, 5)
    t_load, (g, _) = best_of(lambda: _tovrin.load_openflights_network(airports, routes), 10)
    print(f"OpenFlights  {g!r}")
    print(f"  load_openflights_network {t_load * 1e3:8.2f} ms   csv.reader of both files {t_csv * 1e3:8.2f} ms   "
          f"speed-up {t_csv / t_load:.1f}x (target >= 3x)")


def write_gtfs_feed(d, rows_wanted=2_000_000, stops=20_000, stops_per_trip=20):
    rng = random.Random(7)
    trips = rows_wanted // stops_per_trip
    with open(d / "stops.txt", "w") as f:
        f.write("stop_id,stop_name,stop_lat,stop_lon,location_type\n")
        f.writelines(f"S{i},Stop {i},{40 + rng.random():.6f},{-74 + rng.random():.6f},0\n" for i in range(stops))
    with open(d / "routes.txt", "w") as f:
        f.write("route_id,route_short_name,route_type\n")
        f.writelines(f"R{i},{i},{[3, 1, 2, 0][i % 4]}\n" for i in range(200))
    with open(d / "trips.txt", "w") as f:
        f.write("route_id,service_id,trip_id\n")
        f.writelines(f"R{t % 200},WK,T{t}\n" for t in range(trips))
    with open(d / "frequencies.txt", "w") as f:
        f.write("trip_id,start_time,end_time,headway_secs\n")
        f.writelines(f"T{t},06:00:00,09:00:00,{300 + 60 * (t % 10)}\n" for t in range(0, trips, 3))
    # Each route runs along a fixed line of stops, so trips share arcs.
    lines = [[rng.randrange(stops) for _ in range(stops_per_trip)] for _ in range(200)]
    with open(d / "stop_times.txt", "w") as f:
        f.write("trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type\n")
        for t in range(trips):
            clock = 5 * 3600 + (t * 37) % (18 * 3600)
            out = []
            for k, s in enumerate(lines[t % 200]):
                hhmmss = f"{clock // 3600:02d}:{clock // 60 % 60:02d}:{clock % 60:02d}"
                out.append(f"T{t},{hhmmss},{hhmmss},S{s},{k + 1},0,0\n")
                clock += 60 + (t + k) % 120
            f.writelines(out)
    return trips * stops_per_trip


def pandas_gtfs_arcs(d, pd):
    """The same arcs with pandas: read, sort by trip and sequence, pair each
    row with the next of its trip, group by stop pair."""
    st = pd.read_csv(d / "stop_times.txt", dtype={"trip_id": str, "stop_id": str})
    st = st.sort_values(["trip_id", "stop_sequence"], kind="stable")
    secs = lambda col: pd.to_timedelta(col).dt.total_seconds()
    st["arr"] = secs(st["arrival_time"])
    st["dep"] = secs(st["departure_time"])
    nxt = st.groupby("trip_id").shift(-1)
    pairs = pd.DataFrame({"u": st["stop_id"], "v": nxt["stop_id"], "d": nxt["arr"] - st["dep"]}).dropna(subset=["v"])
    pairs = pairs[pairs.u != pairs.v]
    return pairs.groupby(["u", "v"])["d"].mean()


def bench_gtfs(pd):
    with tempfile.TemporaryDirectory() as tmp:
        d = pathlib.Path(tmp)
        rows = write_gtfs_feed(d)
        cfg = _tovrin.GtfsConfig()
        cfg.dir = str(d)
        t_pd, _ = best_of(lambda: pd.read_csv(d / "stop_times.txt"), 3)
        t_load, (g, cap) = best_of(lambda: _tovrin.load_gtfs_network(cfg), 3)
        t_pipe, arcs = best_of(lambda: pandas_gtfs_arcs(d, pd), 1)
        assert len(arcs) == g.edge_count == len(cap)
        mb = os.path.getsize(d / "stop_times.txt") / 1e6
        print(f"GTFS  {rows:,} stop_times rows ({mb:.0f} MB), {g!r}")
        print(f"  load_gtfs_network {t_load:6.2f} s   pandas.read_csv(stop_times.txt) {t_pd:6.2f} s   "
              f"ratio {t_load / t_pd:.2f} (target <= 1)")
        print(f"  pandas pipeline (read_csv, sort_values, groupby.shift, groupby.mean) for the same arcs "
              f"{t_pipe:6.2f} s")


def write_power_models(d, branches=100_000, buses=60_000):
    rng = random.Random(11)
    ends = [(rng.randrange(buses), rng.randrange(buses)) for _ in range(branches)]
    opf = {"grid": {
        "context": [[100.0]],
        "nodes": {"bus": [[345.0, 1.0, 0.9, 1.1] for _ in range(buses)]},
        "edges": {
            "ac_line": {"senders": [a for a, _ in ends[: branches // 2]],
                        "receivers": [b for _, b in ends[: branches // 2]],
                        "features": [[-0.5, 0.5, 0.01, 0.01, rng.random() * 0.01, rng.random() * 0.1,
                                      rng.random() * 5, 5.0, 5.0] for _ in range(branches // 2)]},
            "transformer": {"senders": [a for a, _ in ends[branches // 2:]],
                            "receivers": [b for _, b in ends[branches // 2:]],
                            "features": [[-0.5, 0.5, rng.random() * 0.01, rng.random() * 0.1, rng.random() * 5,
                                          5.0, 5.0, 1.0, 0.0, 0.0, 0.0] for _ in range(branches - branches // 2)]},
        }}}
    grid = {"baseMVA": 100.0,
            "bus": {str(i): {"bus_i": i, "type": 1, "base_kv": 345.0, "lat": 30 + rng.random() * 15,
                             "lon": -120 + rng.random() * 40} for i in range(buses)},
            "branch": {str(k): {"f_bus": a, "t_bus": b, "br_r": rng.random() * 0.01, "br_x": rng.random() * 0.1,
                                "rate_a": rng.random() * 5, "br_status": 1, "length_km": rng.random() * 100}
                       for k, (a, b) in enumerate(ends)}}
    paths = d / "opf.json", d / "grid.json"
    for path, doc in zip(paths, (opf, grid)):
        with open(path, "w") as f:
            json.dump(doc, f)
    return paths


def bench_power(tmp):
    opf_path, grid_path = write_power_models(pathlib.Path(tmp))
    for label, path, loader in [("OPFData", opf_path, _tovrin.load_opfdata_graph),
                                ("GridSFM", grid_path, _tovrin.load_gridsfm_network)]:
        def json_load():
            with open(path) as f:
                return json.load(f)

        t_json, _ = best_of(json_load, 3)
        t_load, (g, _) = best_of(lambda: loader(str(path)), 3)
        print(f"{label}  100,000 branches ({os.path.getsize(path) / 1e6:.0f} MB), {g!r}")
        print(f"  loader {t_load * 1e3:8.1f} ms   json.load {t_json * 1e3:8.1f} ms   "
              f"ratio {t_load / t_json:.2f} (target <= 2)")


def write_itdk(d, nodes=200_000, links=400_000):
    rng = random.Random(3)
    with open(d / "x.nodes", "w") as f:
        f.writelines(f"node N{i}:  10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}\n" for i in range(1, nodes + 1))
    with open(d / "x.links", "w") as f:
        for k in range(links):
            size = 2 if rng.random() < 0.8 else rng.randrange(3, 8)
            members = " ".join(f"N{rng.randrange(1, nodes + 1)}:10.0.0.{j}" for j in range(size))
            f.write(f"link L{k}:  {members}\n")
    return d / "x.nodes", d / "x.links"


def python_itdk(nodes_path, links_path):
    """The plain loop: name -> index, clique pairs both ways."""
    index, src, dst = {}, [], []
    with open(nodes_path) as f:
        for line in f:
            tok = line.split()
            if len(tok) >= 2 and tok[0] == "node":
                index.setdefault(tok[1].split(":")[0], len(index))
    with open(links_path) as f:
        for line in f:
            tok = line.split()
            if len(tok) < 2 or tok[0] != "link":
                continue
            members = []
            for t in tok[2:]:
                name = t.split(":")[0]
                if name.startswith("N"):
                    i = index.setdefault(name, len(index))
                    if i not in members:
                        members.append(i)
            for a in range(len(members)):
                for b in range(a + 1, len(members)):
                    src += (members[a], members[b])
                    dst += (members[b], members[a])
    return len(src)


def bench_caida(tmp):
    nodes_path, links_path = write_itdk(pathlib.Path(tmp))
    cfg = _tovrin.ItdkConfig()
    cfg.nodes_path, cfg.links_path = str(nodes_path), str(links_path)
    t_load, (g, _) = best_of(lambda: _tovrin.load_caida_itdk(cfg), 3)
    t_py, arcs = best_of(lambda: python_itdk(nodes_path, links_path), 1)
    assert arcs == g.edge_count
    print(f"CAIDA ITDK  {g!r}")
    print(f"  load_caida_itdk {g.edge_count / t_load / 1e6:6.2f} M arcs/s   plain Python loop "
          f"{arcs / t_py / 1e6:6.2f} M arcs/s   speed-up {t_py / t_load:.1f}x")


def main():
    import pandas as pd

    bench_openflights()
    bench_gtfs(pd)
    with tempfile.TemporaryDirectory() as tmp:
        bench_power(tmp)
    with tempfile.TemporaryDirectory() as tmp:
        bench_caida(tmp)


if __name__ == "__main__":
    main()
