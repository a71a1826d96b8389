"""Main job on the bundled sample network: the Luxembourg road network.

Loads the raw CSR arrays with travel times and coordinates, saves the graph
as a graph file and reads it back, then prints travel times between a few
towns.

    python examples/luxembourg.py [--data DIR]
"""

import argparse
import os
import tempfile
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=Path(__file__).resolve().parent.parent / "data" / "luxembourg")
    args = parser.parse_args()

    graph = load_luxembourg(args.data)
    print(f"Loaded {graph!r}")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "luxembourg.tvrl")
        graph.save(path)
        size = os.path.getsize(path)
        graph = tovrin.Graph.load(path)
        print(f"Saved and reloaded as a graph file ({size / 1e6:.1f} MB): {graph!r}")

    coords = graph.node_coordinates()
    nodes = {name: nearest_node(coords, *ll) for name, ll in PLACES.items()}
    names = list(PLACES)
    origin = names[0]
    print(f"\nTravel times from {origin} (node {nodes[origin]}):")
    for name in names[1:]:
        seconds = tovrin.dijkstra_pair(graph, nodes[origin], nodes[name])
        print(f"  to {name:<18} (node {nodes[name]:>5}): {seconds / 60:6.1f} min")


if __name__ == "__main__":
    main()
