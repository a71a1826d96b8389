"""Graph.load (binary graph file) against Graph.from_csv (CSV edge list) on the
Luxembourg road network, weights the travel times in seconds as in the example job.

Run: PYTHONPATH=build-NAME:python python bench/bench_graph_file.py
Reference: the CSV reader on the same edges, measured in the same run; the graph
file should load many times faster (one bulk read per array, no parsing).
"""

import os
import tempfile

import numpy as np

import _tovrin
from common import best_of, luxembourg_coords, luxembourg_csr


def main():
    offsets, targets, seconds = luxembourg_csr(seconds=True)
    coords = luxembourg_coords()
    g = _tovrin.Graph(offsets, targets, seconds)
    n = g.node_count
    sources = np.repeat(np.arange(n, dtype=np.uint32), np.diff(offsets))
    g_coords = _tovrin.Graph.from_coo(n, sources, targets, seconds, coords=coords)
    print(f"Luxembourg: {g!r}")

    with tempfile.TemporaryDirectory() as tmp:
        csv_path = os.path.join(tmp, "luxembourg.csv")
        bin_path = os.path.join(tmp, "luxembourg.tvrl")
        bin_coords_path = os.path.join(tmp, "luxembourg_coords.tvrl")
        with open(csv_path, "w") as f:
            f.write("source,target,weight\n")
            # repr keeps every bit of the weight, so both files hold the same graph
            f.writelines(f"{s},{t},{w!r}\n" for s, t, w in zip(sources.tolist(), targets.tolist(), seconds.tolist()))
        g.save(bin_path)
        g_coords.save(bin_coords_path)

        t_csv, from_csv = best_of(lambda: _tovrin.Graph.from_csv(csv_path), 5)
        t_bin, loaded = best_of(lambda: _tovrin.Graph.load(bin_path), 20)
        t_bin_c, loaded_c = best_of(lambda: _tovrin.Graph.load(bin_coords_path), 20)
        t_save, _ = best_of(lambda: g.save(bin_path), 10)

        assert repr(from_csv) == repr(loaded) == repr(g)
        assert np.array_equal(loaded.to_coo()[2], seconds)
        assert sorted(from_csv.to_coo()[2].tolist()) == sorted(seconds.tolist())
        assert loaded_c.has_coordinates

        print(f"CSV edge list  {os.path.getsize(csv_path) / 1e6:6.2f} MB   Graph.from_csv  {t_csv * 1e3:8.2f} ms")
        print(f"graph file     {os.path.getsize(bin_path) / 1e6:6.2f} MB   Graph.load      {t_bin * 1e3:8.2f} ms")
        print(f"  with coords  {os.path.getsize(bin_coords_path) / 1e6:6.2f} MB   Graph.load      "
              f"{t_bin_c * 1e3:8.2f} ms")
        print(f"graph file save                      Graph.save      {t_save * 1e3:8.2f} ms")
        print(f"ratio from_csv / load: {t_csv / t_bin:.1f}x")


if __name__ == "__main__":
    main()
