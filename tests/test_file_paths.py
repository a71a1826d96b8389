"""Every reader and writer refuses a path with an embedded NUL byte.

The C library would stop at the NUL and read or write another file, as
'dir/nul\\0byte' would name 'dir/nul'.
"""

import os

import pytest

import _tovrin as tv


def small():
    g = tv.make_grid_graph(3, 3)
    return g, tv.build_ch(g)


CALLS = {
    "Graph.save": lambda p: small()[0].save(p),
    "Graph.load": lambda p: tv.Graph.load(p),
    "CH.save": lambda p: small()[1].save(p),
    "CH.load": lambda p: tv.CH.load(p),
    "Graph.from_csv": lambda p: tv.Graph.from_csv(p),
    "write_fragility_jsonl": lambda p: tv.write_fragility_jsonl([], [], p),
}


@pytest.mark.parametrize("name", list(CALLS))
def test_embedded_nul_is_refused_and_nothing_is_touched(tmp_path, name):
    cut = tmp_path / "nul"
    # A reader must not fall back on the file the cut path names.
    cut.write_text("source,target,weight\na,b,1\n")
    before = cut.read_bytes()
    with pytest.raises(ValueError, match="^path: embedded null byte$"):
        CALLS[name](str(cut) + "\0byte")
    assert cut.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["nul"]
