#pragma once
// When two path lengths count as one. Betweenness is the one search that
// counts shortest paths; it applies this test while it searches and again
// when it recounts the paths from the final distances, so the two agree on
// which paths are shortest. Searches that keep one path per node compare
// plainly.

namespace tovrin {

// Lengths closer than this are the same length. Sums of decimal weights
// differ by rounding (0.1 + 0.2 against 0.3); a tolerance on one side only
// would let the route found first decide whether the other counts, so the
// counts would follow the node numbering.
inline constexpr double PATH_TIE_TOLERANCE = 1e-10;

enum class PathComparison { SHORTER, TIED, LONGER };

// How a tentative length t compares with the length d known so far: SHORTER
// only when more than the tolerance below it, TIED within the tolerance
// either way. An infinite t is LONGER even against an infinite d (inf - inf is
// NaN), so a closed road never ties.
inline PathComparison compare_path_length(double t, double d) {
    if (t < d) return d - t > PATH_TIE_TOLERANCE ? PathComparison::SHORTER : PathComparison::TIED;
    return t - d < PATH_TIE_TOLERANCE ? PathComparison::TIED : PathComparison::LONGER;
}

}  // namespace tovrin
