// The Fiedler value of a join from those of the graphs it joins.

#include <algorithm>
#include <numeric>
#include <vector>

#include "analysis/path/fiedler.h"
#include "analysis/path/laplacian_shape.h"

namespace tovrin::fiedler {

namespace {

// The Laplacian of the graph on `nodes` (ascending), each of them linked to
// all `outside` nodes not among them: L restricted to them, each degree less
// those links.
SpMat induced(const SpMat& l, const std::vector<int>& nodes, double outside) {
    std::vector<int> index(static_cast<std::size_t>(l.rows()), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) index[static_cast<std::size_t>(nodes[i])] = static_cast<int>(i);
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    const double* value = l.valuePtr();
    const auto size = static_cast<Eigen::Index>(nodes.size());
    SpMat out(size, size);
    // The columns kept, each with its rows kept: ascending still, as the
    // renumbering keeps the order.
    std::vector<int> start(nodes.size() + 1, 0);
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        int kept = 0;
        for (int p = outer[nodes[j]]; p < outer[nodes[j] + 1]; ++p) kept += index[static_cast<std::size_t>(inner[p])] >= 0;
        start[j + 1] = start[j] + kept;
    }
    out.resizeNonZeros(start.back());
    std::copy(start.begin(), start.end(), out.outerIndexPtr());
    int q = 0;
    for (const int u : nodes)
        for (int p = outer[u]; p < outer[u + 1]; ++p) {
            const int v = index[static_cast<std::size_t>(inner[p])];
            if (v < 0) continue;
            out.innerIndexPtr()[q] = v;
            out.valuePtr()[q++] = inner[p] == u ? value[p] - outside : value[p];
        }
    return out;
}

// The pieces of the complement of L's graph, each ascending: nodes in two
// pieces are all linked. Breadth-first search over the links missing, the
// nodes not reached yet in one list, each scan of which takes out a node or
// passes over a link: O(n + m).
std::vector<std::vector<int>> complement_pieces(const SpMat& l) {
    const int n = static_cast<int>(l.rows());
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    std::vector<int> unreached(static_cast<std::size_t>(n));
    std::iota(unreached.begin(), unreached.end(), 0);
    std::vector<char> linked(static_cast<std::size_t>(n), 0);
    std::vector<std::vector<int>> pieces;
    while (!unreached.empty()) {
        std::vector<int> piece{unreached.back()};
        unreached.pop_back();
        for (std::size_t head = 0; head < piece.size() && !unreached.empty(); ++head) {
            const int u = piece[head];
            for (int p = outer[u]; p < outer[u + 1]; ++p) linked[static_cast<std::size_t>(inner[p])] = 1;
            std::size_t kept = 0;
            for (const int w : unreached)
                if (linked[static_cast<std::size_t>(w)])
                    unreached[kept++] = w;
                else
                    piece.push_back(w);
            unreached.resize(kept);
            for (int p = outer[u]; p < outer[u + 1]; ++p) linked[static_cast<std::size_t>(inner[p])] = 0;
        }
        std::sort(piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

double fiedler_of_join(const SpMat& l, const ConnectedFiedler& lambda2) {
    // A graph whose complement falls apart into pieces C_1 .. C_r is the join
    // of the graphs G_j on them: every node linked to every node of the other
    // pieces (the hub of a wheel, a fan or a cone is a piece of its own; so
    // is each node of a complete graph). Its Laplacian's eigenvalues are 0,
    // n (r - 1 times) and n - n_j plus each but the least of G_j's, so lambda2
    // is the least of n and n - n_j + lambda2(G_j), which is 0 where G_j
    // falls apart; no G_j is a join again. Solved as one, such a graph
    // crowds lambda2 among its neighbours at a degree near n (a hub over a
    // long path: 1 + 1e-10 beside 1 + 4e-10), which no factor of L - s I
    // tells apart in doubles.
    std::vector<std::vector<int>> pieces = complement_pieces(l);
    if (pieces.size() == 1) return lambda2(l);
    // The largest first: theirs may be the least, and let the rest be passed.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    const auto size = static_cast<double>(l.rows());
    double least = size;
    for (const std::vector<int>& piece : pieces) {
        const double outside = size - static_cast<double>(piece.size());
        // lambda2(G_j) >= 0 cannot bring this piece below the least so far.
        if (piece.size() < 2 || outside >= least) continue;
        const SpMat part = induced(l, piece, outside);
        least = std::min(least, outside + (connected(part) ? lambda2(part) : 0.0));
    }
    return least;
}

}  // namespace tovrin::fiedler
