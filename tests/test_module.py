"""The module as a whole: its docstring, attributes and registration order."""

import _tovrin
import tovrin

# The module's public names in registration order, one row per step of the
# module body that has landed. A later feature adds its row (or completes one).
REGISTRATION_ORDER = [
    (6, ["Polygon", "Coord", "SubgraphResult", "extract_subgraph"]),
    (9, ["graph_from_endpoints"]),
    (33, ["HAS_ARROW", "HAS_OPENMP"]),
]


def public_names(module):
    return [n for n in vars(module) if not n.startswith("__")]


def test_names_in_registration_order():
    expected = [name for _, names in REGISTRATION_ORDER for name in names]
    assert public_names(_tovrin) == expected


def test_docstring_and_attributes():
    assert _tovrin.__name__ == "_tovrin"
    assert _tovrin.__doc__ == "Tovrin: Graph Routing and Vulnerability Analysis Library"
    assert _tovrin.HAS_ARROW is False
    assert _tovrin.HAS_OPENMP is True


def test_classes_belong_to_the_module():
    for name in public_names(_tovrin):
        obj = getattr(_tovrin, name)
        if isinstance(obj, type):
            assert obj.__module__ == "_tovrin", name


def test_package_reexports_the_extension():
    for name in public_names(_tovrin):
        assert getattr(tovrin, name) is getattr(_tovrin, name)
    assert tovrin.__doc__ == _tovrin.__doc__
