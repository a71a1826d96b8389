"""Default values of every configuration class, as a new instance has them."""

import functools

import pytest

import _tovrin as tv

DEFAULTS = [
    ("CHBuildConfig", "parallel", False),
    ("CHBuildConfig", "batch_size", 0),
    ("ViaPathConfig", "max_stretch", 1.25),
    ("ViaPathConfig", "max_sharing", 0.8),
    ("ViaPathConfig", "max_alternatives", 3),
    ("BernsteinConfig", "epsilon", 0.1),
    ("EdgeFragilityConfig", "compute_ratio", True),
    ("EdgeFragilityConfig", "compute_stranded", True),
    ("BetweennessConfig", "sample_sources", 0),
    ("BetweennessConfig", "range_limit", 0.0),
    ("BetweennessConfig", "seed", 42),
    ("BetweennessConfig", "deterministic", False),
    ("BetweennessConfig", "edge_capacity", []),
    ("KirchhoffConfig", "num_probes", 30),
    ("KirchhoffConfig", "seed", 42),
    ("FilterConfig", "ch_level_percentile", 0.8),
    ("FilterConfig", "skip_ratio_threshold", 1.05),
    ("FilterConfig", "use_ch_level_filter", True),
    ("FilterConfig", "use_alt_filter", True),
    ("StochasticFragilityConfig", "monte_carlo_runs", 100),
    ("StochasticFragilityConfig", "seed", 42),
    ("StochasticFragilityConfig", "target", tv.StochasticTarget.OD_DISTANCE_INFLATION),
    ("StochasticFragilityConfig", "od_sample_count", 50),
    ("StochasticFragilityConfig", "center", 4294967295),
    ("StochasticFragilityConfig", "od_pairs", []),
    ("StochasticFragilityConfig", "exceedance_thresholds", [1.5, 2.0, 3.0]),
    ("CascadeFragilityConfig", "alpha", 0.2),
    ("CascadeFragilityConfig", "trigger_edges", []),
    ("CascadeFragilityConfig", "capacity_source", tv.CascadeCapacity.BETWEENNESS_TOLERANCE),
    ("CascadeFragilityConfig", "edge_pce", []),
    ("CascadeFragilityConfig", "max_iterations", 50),
    ("CascadeFragilityConfig", "betweenness_config.seed", 42),
    ("CascadeFragilityConfig", "betweenness_config.sample_sources", 0),
]


@pytest.mark.parametrize("cls, field, default", DEFAULTS, ids=[f"{c}.{f}" for c, f, _ in DEFAULTS])
def test_default(cls, field, default):
    value = functools.reduce(getattr, field.split("."), getattr(tv, cls)())
    assert value == default
    assert type(value) is type(default)
