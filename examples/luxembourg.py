"""Main job on the bundled sample network: route fragility on the Luxembourg road network.

Loads the raw CSR arrays with travel times and coordinates, saves the graph as a
graph file and reads it back, builds a contraction hierarchy, then for the
fastest route between two towns reports how much longer the trip gets when
each of its roads is closed. The route is written as GeoJSON and a batch of
town-to-town routes as JSON Lines, into --out, or without it into a temporary
folder that is removed at the end.

    python examples/luxembourg.py [--data DIR] [--out DIR]
"""

import argparse
import os
import tempfile
import time
from pathlib import Path

import numpy as np

import tovrin

PLACES = {
    "Luxembourg City": (49.6116, 6.1319),
    "Esch-sur-Alzette": (49.4958, 5.9806),
    "Ettelbruck": (49.8475, 6.1042),
    "Clervaux": (50.0547, 6.0311),
    "Remich": (49.5447, 6.3667),
}


def load_luxembourg(data_dir):
    """The road graph with travel times in seconds as weights."""
    d = Path(data_dir)
    first_out = np.fromfile(d / "first_out", dtype="<u4")
    head = np.fromfile(d / "head", dtype="<u4")
    travel_ms = np.fromfile(d / "travel_time", dtype="<u4").astype(np.float64)
    lat = np.fromfile(d / "latitude", dtype="<f4").astype(np.float64)
    lon = np.fromfile(d / "longitude", dtype="<f4").astype(np.float64)
    sources = np.repeat(np.arange(len(first_out) - 1, dtype=np.uint32), np.diff(first_out))
    coords = np.column_stack([lat, lon])
    return tovrin.Graph.from_coo(len(first_out) - 1, sources, head, travel_ms / 1000.0, coords=coords)


def nearest_node(coords, lat, lon):
    dlat = np.radians(coords[:, 0] - lat)
    dlon = np.radians(coords[:, 1] - lon) * np.cos(np.radians(lat))
    return int(np.argmin(dlat * dlat + dlon * dlon))


def minutes(seconds):
    return "closed" if seconds == float("inf") else f"{seconds / 60:5.1f} min"


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=root / "data" / "luxembourg")
    parser.add_argument("--out", default=None, help="where to write the GeoJSON and JSON Lines files "
                        "(default: a temporary folder, removed at the end)")
    args = parser.parse_args()
    if args.out:
        out = Path(args.out)
        out.mkdir(parents=True, exist_ok=True)
        run(args.data, out)
    else:
        with tempfile.TemporaryDirectory(prefix="tovrin-") as scratch:
            run(args.data, Path(scratch))
            print("(the temporary folder is removed now; pass --out DIR to keep the files)")


def run(data_dir, out):
    """The main job, writing its files into the folder `out`."""
    graph = load_luxembourg(data_dir)
    print(f"Loaded {graph!r}")

    path = os.path.join(out, "luxembourg.tvrl")
    graph.save(path)
    graph = tovrin.Graph.load(path)
    print(f"Saved and reloaded as a graph file ({os.path.getsize(path) / 1e6:.1f} MB): {graph!r}")

    start = time.perf_counter()
    ch = tovrin.build_ch(graph)
    index = tovrin.ShortcutIndex(ch)
    print(f"Built the contraction hierarchy in {time.perf_counter() - start:.1f} s")

    coords = graph.node_coordinates()
    nodes = {name: nearest_node(coords, *ll) for name, ll in PLACES.items()}
    names = list(PLACES)
    query = tovrin.CHQuery(ch)
    origin = names[0]
    print(f"\nTravel times from {origin} (node {nodes[origin]}):")
    for name in names[1:]:
        seconds = query.distance(nodes[origin], nodes[name])
        check = tovrin.dijkstra_pair(graph, nodes[origin], nodes[name])
        assert abs(seconds - check) <= 1e-6 * max(1.0, check), (seconds, check)
        print(f"  to {name:<18} {minutes(seconds)}")

    destination = "Clervaux"
    result = tovrin.route_fragility(ch, index, graph, nodes[origin], nodes[destination])
    print(f"\nFastest route {origin} -> {destination}: {minutes(result.primary_distance)}, "
          f"{len(result.primary_path) - 1} road segments")
    inf = float("inf")
    cut = [e for e in result.edge_fragilities if e.fragility_ratio == inf]
    if cut:
        print(f"{len(cut)} of its roads have no detour at all (cut-off ends such as one-way exits)")
    worst = sorted((e for e in result.edge_fragilities if e.fragility_ratio != inf),
                   key=lambda e: e.fragility_ratio, reverse=True)[:5]
    print("Roads whose closure costs the most:")
    for e in worst:
        c = coords[e.source]
        print(f"  {e.source:>5} -> {e.target:<5} at ({c[0]:.4f}, {c[1]:.4f}): "
              f"detour {minutes(e.replacement_distance)}, x{e.fragility_ratio:.2f}")

    geojson = out / "route.geojson"
    geojson.write_text(tovrin.route_to_geojson(graph, result.primary_path, result))
    pairs = [(nodes[a], nodes[b]) for a in names for b in names if a != b]
    batch = tovrin.batch_fragility(ch, index, graph, pairs)
    jsonl = out / "batch.jsonl"
    tovrin.write_fragility_jsonl(batch, pairs, str(jsonl))
    print(f"\nWrote the route to {geojson} and {len(pairs)} town-to-town routes to {jsonl}")


if __name__ == "__main__":
    main()
