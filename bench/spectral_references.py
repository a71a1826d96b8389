"""Exact lambda2 for the families bench_spectral.py times, computed without
the library: closed forms for paths, cycles and spiders, and Sturm counts for
rings shared by hubs. `python bench/spectral_references.py` checks each
against dense eigenvalues at small sizes."""

import math
import os
import pathlib
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.fft  # noqa: E402

sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from oracles import dense_fiedler_reference  # noqa: E402

LONG = np.longdouble
ULP = float(np.finfo(LONG).eps)


def path_fiedler(n):
    """lambda2 of a path of n nodes: 2 - 2 cos(pi / n), written so that no
    digit cancels."""
    return 4 * math.sin(math.pi / (2 * n)) ** 2


def cycle_fiedler(n):
    """lambda2 of a cycle of n nodes: 2 - 2 cos(2 pi / n), twice over."""
    return 4 * math.sin(math.pi / n) ** 2


def spider_fiedler(legs, length):
    """lambda2 of `legs` >= 2 paths of `length` nodes hanging off one centre.
    A vector that is 0 at the centre and on all legs but two, and opposite on
    those two, is an eigenvector wherever it is one of a single leg held at 0
    beyond its first node: that leg's matrix is tridiagonal with 2 on the
    diagonal but 1 at the free end, and its eigenvalues are
    2 - 2 cos((2j - 1) pi / (2 length + 1)). The vectors even over the legs
    (the other legs - 1 of each such eigenvalue come from pairs of legs) keep
    the centre free and sit higher; the check below holds it against dense
    eigenvalues."""
    if legs < 2:
        raise ValueError("a spider needs two legs")
    return 4 * math.sin(math.pi / (2 * (2 * length + 1))) ** 2


def ring_hub_of(m, hubs, spokes, seed=11):
    """Which hub each of the m rim nodes is linked to: in turn, in `hubs`
    blocks along the rim, or drawn from np.random.default_rng(seed)."""
    i = np.arange(m)
    if spokes == "alternate":
        return i % hubs
    if spokes == "blocks":
        return i * hubs // m
    if spokes == "random":
        return np.random.default_rng(seed).integers(hubs, size=m)
    raise ValueError(spokes)


def _symmetric_eigen(a):
    """Eigenvalues and eigenvectors (columns) of a small symmetric matrix in
    long double, by cyclic Jacobi rotations (accurate to about the
    precision's ulp times the matrix's norm; NumPy's solvers stop at
    double)."""
    a = a.copy()
    n = a.shape[0]
    v = np.eye(n, dtype=LONG)
    for _ in range(60):
        off = sum(a[p, q] ** 2 for p in range(n) for q in range(p + 1, n))
        if off <= (ULP * ULP) * float(np.sum(a * a)) or off == 0:
            break
        for p in range(n):
            for q in range(p + 1, n):
                if a[p, q] == 0:
                    continue
                theta = (a[q, q] - a[p, p]) / (2 * a[p, q])
                t = (1 if theta >= 0 else -1) / (abs(theta) + np.sqrt(theta * theta + 1))
                c = 1 / np.sqrt(t * t + 1)
                s = t * c
                col_p, col_q = a[:, p].copy(), a[:, q].copy()
                a[:, p], a[:, q] = c * col_p - s * col_q, s * col_p + c * col_q
                row_p, row_q = a[p, :].copy(), a[q, :].copy()
                a[p, :], a[q, :] = c * row_p - s * row_q, s * row_p + c * row_q
                col_p, col_q = v[:, p].copy(), v[:, q].copy()
                v[:, p], v[:, q] = c * col_p - s * col_q, s * col_p + c * col_q
    return np.diag(a).copy(), v


class RingHubCount:
    """Sturm counts for a ring shared by hubs: m rim nodes on a cycle or a
    path, each linked to one of h hubs (hub_of), the hubs to nothing else.

    In the basis of T = L_rim + I's eigenvectors (each rim node has one spoke;
    real Fourier modes for a cycle, cosines for a path, with the closed-form
    eigenvalues mu_k = 1 + 4 sin^2(pi k / m) or 1 + 4 sin^2(pi k / 2m)) and the
    hubs, L - sI is diagonal on the rim but for the hub links w_k = B^T v_k
    (one FFT or DCT per hub). Eliminating the modes whose terms
    w_k w_k^T / (mu_k - s) are small leaves, by Sylvester's law, the count
    below s as those modes' mu_k below s plus the negative eigenvalues of
    the rest: [[diag(mu_k - s), -w_k^T], [-w_k, D - sI - sum of the small
    terms]] over the near modes and the hubs (D the hubs' degrees), a matrix
    of modest entries. Near modes are kept whole rather than folded into the
    hubs' block, whose entries would grow without bound near a pole and take
    the count's precision with them. Everything is in long double; each
    eigenvalue of that matrix falls with slope at most -1 as s grows, so an
    error e in it moves a count's threshold by at most e."""

    def __init__(self, m, hub_of, cycle):
        hubs = int(hub_of.max()) + 1
        b = np.zeros((m, hubs), dtype=LONG)
        b[np.arange(m), hub_of] = 1
        self.degree = b.sum(axis=0)
        pi = LONG("3.14159265358979323846264338327950288")
        if cycle:
            f = scipy.fft.fft(b, axis=0)
            k = np.arange(1, (m + 1) // 2)
            parts = [f[:1].real / np.sqrt(LONG(m)), np.sqrt(LONG(2) / m) * f[k].real,
                     np.sqrt(LONG(2) / m) * f[k].imag]
            freq = [np.zeros(1, dtype=int), k, k]
            if m % 2 == 0:
                parts.append(f[m // 2:m // 2 + 1].real / np.sqrt(LONG(m)))
                freq.append(np.array([m // 2]))
            self.w = np.concatenate(parts)
            self.mu = 1 + 4 * np.sin(pi * np.concatenate(freq).astype(LONG) / m) ** 2
        else:
            self.w = scipy.fft.dct(b, type=2, norm="ortho", axis=0)
            self.mu = 1 + 4 * np.sin(pi * np.arange(m, dtype=LONG) / (2 * m)) ** 2
        self.pairs = [(j, l) for j in range(hubs) for l in range(j, hubs)]
        self.products = np.array([self.w[:, j] * self.w[:, l] for j, l in self.pairs], dtype=LONG)
        self.weight = np.sum(self.w * self.w, axis=1)
        self.hubs, self.m = hubs, m
        self.sorted_mu = np.sort(self.mu)

    def _reduced(self, s, magnitude=False):
        """The matrix over the near modes and the hubs at s, the far modes'
        mask, and (with `magnitude`) each entry's sum of term magnitudes."""
        r = 1 / (self.mu - s)
        near = np.nonzero((np.abs(r) > 1e3) & (self.weight * np.abs(r) > self.degree.max()))[0]
        if near.size > 60:
            near = near[np.argsort(-(self.weight * np.abs(r))[near])[:60]]
        far = np.ones(self.m, dtype=bool)
        far[near] = False
        terms = self.products * np.where(far, r, 0)
        h, k = self.hubs, near.size
        out = np.zeros((k + h, k + h), dtype=LONG)
        size = np.zeros((k + h, k + h), dtype=LONG)
        out[np.arange(k), np.arange(k)] = self.mu[near] - s
        out[:k, k:] = -self.w[near]
        out[k:, :k] = -self.w[near].T
        # Pairwise summation, along each row.
        for (j, l), total in zip(self.pairs, terms.sum(axis=1)):
            out[k + j, k + l] = out[k + l, k + j] = -total
        out[k:, k:] += np.diag(self.degree - s)
        if magnitude:
            size[:] = np.abs(out)
            for (j, l), total in zip(self.pairs, np.abs(terms).sum(axis=1)):
                size[k + j, k + l] = size[k + l, k + j] = total + (self.degree[j] + abs(s) if j == l else 0)
        return out, far, size, near

    def below(self, s):
        """How many eigenvalues of L lie below s."""
        s = LONG(s)
        while np.any(self.mu == s):  # a pole: the count is the same just above it
            s = np.nextafter(s, LONG(np.inf))
        reduced, far, _, _ = self._reduced(s)
        values, _ = _symmetric_eigen(reduced)
        return int(np.count_nonzero(self.mu[far] < s)) + int(np.count_nonzero(values < 0))

    def fiedler(self, rel=1e-13):
        """lambda2 and a bound on its error: bisection on the counts down to
        `rel` of the value, plus what rounding could move it by."""
        # Interlacing with T: lambda2 <= its second eigenvalue.
        hi = float(self.sorted_mu[1]) * (1 + 1e-15)
        assert self.below(hi) >= 2
        while self.below(hi / 2) >= 2:
            hi /= 2
        lo = hi / 2 if self.below(hi / 2) < 2 else 0.0
        while hi - lo > rel * hi:
            mid = 0.5 * (lo + hi)
            if self.below(mid) >= 2:
                hi = mid
            else:
                lo = mid
        value = 0.5 * (lo + hi)
        return value, 0.5 * (hi - lo) + self._rounding(value)

    def _rounding(self, s):
        """What rounding could move a count's threshold by: each entry of the
        reduced matrix is off by at most (log2 m + 8) ulps of the sum of its
        terms' magnitudes (pairwise summation, the FFT's own error), its
        eigenvalues by the matrix's size times that, over the slope at which
        the eigenvalue nearest 0 falls (at least 1); mu_k by a few ulps."""
        s = LONG(s)
        reduced, far, size, near = self._reduced(s, magnitude=True)
        error = (math.log2(self.m) + 8) * ULP * reduced.shape[0] * float(size.max())
        values, vectors = _symmetric_eigen(reduced)
        x = vectors[:, int(np.argmin(np.abs(values)))]
        k = near.size
        steep = np.zeros((self.hubs, self.hubs), dtype=LONG)
        for (j, l), total in zip(self.pairs, (self.products * np.where(far, 1 / (self.mu - s) ** 2, 0)).sum(axis=1)):
            steep[j, l] = steep[l, j] = total
        slope = float(x @ x + x[k:] @ steep @ x[k:])
        return error / slope + 8 * ULP * float(s)


def ring_hubs_fiedler(m, hubs, cycle, spokes, seed=11):
    """lambda2 of a ring of m nodes shared by `hubs` hubs, and its error bound."""
    return RingHubCount(m, ring_hub_of(m, hubs, spokes, seed), cycle).fiedler()


def _dense_lambda2(n, u, v):
    """The dense solver's Fiedler vector's Rayleigh quotient, summed link by
    link (the eigenvalue itself is only good to about eps ||L||, too little
    for a small lambda2 beside a hub's degree)."""
    lap = np.zeros((n, n))
    np.add.at(lap, (u, v), -1.0)
    np.add.at(lap, (v, u), -1.0)
    lap[np.arange(n), np.arange(n)] = -lap.sum(axis=1)
    return dense_fiedler_reference(lap)[0]


def check():
    """Each reference against dense eigenvectors at small sizes."""
    worst = 0.0
    for legs, length in ((2, 7), (3, 5), (4, 30), (10, 20), (25, 3)):
        n = 1 + legs * length
        leg = 1 + np.arange(legs)[:, None] * length + np.arange(length)[None, :]
        u = np.concatenate([np.zeros(legs, dtype=int), leg[:, :-1].ravel()])
        v = np.concatenate([leg[:, 0], leg[:, 1:].ravel()])
        dense, ref = _dense_lambda2(n, u, v), spider_fiedler(legs, length)
        worst = max(worst, abs(dense - ref) / ref)
        print(f"spider {legs} x {length}: closed form {ref:.15e}, dense {dense:.15e}")
    for n in (5, 64, 501):
        i = np.arange(n)
        for name, ref, wrap in (("path", path_fiedler(n), n - 1), ("cycle", cycle_fiedler(n), n)):
            dense = _dense_lambda2(n, i[:wrap], (i[:wrap] + 1) % n)
            worst = max(worst, abs(dense - ref) / ref)
            print(f"{name} {n}: closed form {ref:.15e}, dense {dense:.15e}")
    for m in (40, 301, 1000):
        for hubs in (2, 3, 5):
            for cycle in (True, False):
                for spokes in ("alternate", "blocks", "random"):
                    hub = ring_hub_of(m, hubs, spokes)
                    rim = np.arange(m if cycle else m - 1)
                    u = np.concatenate([rim + hubs, hub])
                    v = np.concatenate([(rim + 1) % m + hubs, np.arange(m) + hubs])
                    dense = _dense_lambda2(m + hubs, u, v)
                    ref, bound = ring_hubs_fiedler(m, hubs, cycle, spokes)
                    rel = abs(dense - ref) / ref
                    worst = max(worst, rel)
                    print(f"ring of {m} ({'cycle' if cycle else 'path'}), {hubs} hubs, {spokes}: "
                          f"Sturm {ref:.15e} (bound {bound / ref:.0e}), dense {dense:.15e}, relative {rel:.1e}")
    print(f"largest relative difference {worst:.1e}: {'agree' if worst < 1e-11 else 'DISAGREE'}")
    return 0 if worst < 1e-11 else 1


if __name__ == "__main__":
    raise SystemExit(check())
