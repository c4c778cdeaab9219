"""A small multifractal DFA in numpy, written from the definitions the
program follows, for the checks of dcca.spectrum and dcca-mf: the binomial
cascade, fractional Gaussian noise, and F_q(n) box by box.

Profiles X[i] = sum_{k<=i} (x[k] - mean); for scale n the M = N - n
overlapping boxes of n + 1 samples X[b..b+n]; in each a least-squares
line (order 1) against the index; F^2_b = (residual sum of squares) / n
(for two series, the sum of the products of the residuals over n, taken
in absolute value); then

    F_q = { (1/M) sum_b (F^2_b)^(q/2) }^(1/q),  F_0 = exp{ (1/2M) sum_b ln F^2_b },

the boxes with F^2_b = 0 left out (and M reduced) for q <= 0.

Run as a script, writes the tables of the README's example figure:
    mf_reference.py FOLDER  ->  FOLDER/mf1.txt mf2.txt mf12.txt (q = -5:5:0.5)
series 1 the binomial cascade of 2^14 values with a = 0.75 (scaled to the
mean 1000, so that six decimals hold its smallest F_q), series 2
white noise of the same length (seed 1), at the program's schedule of
scales; then, in FOLDER,
    dcca-mf mf1.txt mf2.txt mf12.txt --q=-5:5:0.5 --fit 16:1024 -o dcca-mf.png
draws examples/dcca-mf.png.
"""
import math
import os
import sys

import numpy as np

SCHEDULE_RATIO = 1.0905077326652577
EXAMPLE_Q = [-5 + 0.5 * i for i in range(21)]


def schedule(N):
    """The program's scales: floor((p + 4) * ratio**p) while <= N/4."""
    out, p = [], 0
    while True:
        n = int(math.floor((p + 4) * SCHEDULE_RATIO ** p))
        if n > N / 4:
            return np.array(out)
        out.append(n)
        p += 1


def cascade(k, a):
    """The binomial multiplicative cascade of 2^k values (Kantelhardt et
    al. 2002): x_i = a^(k - m) (1 - a)^m, m the number of ones in the
    binary digits of i, i = 0 .. 2^k - 1."""
    i = np.arange(2 ** k)
    ones = np.zeros(2 ** k, dtype=np.int64)
    for bit in range(k):
        ones += (i >> bit) & 1
    return a ** (k - ones) * (1 - a) ** ones


def cascade_h(q, a):
    """The law of the cascade: h(q) = 1/q - ln(a^q + (1-a)^q) / (q ln 2),
    and at q = 0 its limit -(ln a + ln(1-a)) / (2 ln 2)."""
    if q == 0:
        return -(math.log(a) + math.log(1 - a)) / (2 * math.log(2))
    return 1 / q - math.log(a ** q + (1 - a) ** q) / (q * math.log(2))


def fgn(N, H, rng):
    """N values of fractional Gaussian noise of Hurst exponent H, unit
    variance, by the Davies-Harte circulant embedding: the autocovariance
    g(k) = (|k+1|^2H - 2|k|^2H + |k-1|^2H) / 2 on a circle of 2N points, its
    eigenvalues by the FFT (not negative for fGn), then the real part of
    the FFT of sqrt(eigenvalue / 2N) times complex standard normals has
    exactly the covariance g on its first N points."""
    k = np.arange(N + 1, dtype=np.float64)
    g = 0.5 * ((k + 1) ** (2 * H) - 2 * k ** (2 * H) + np.abs(k - 1) ** (2 * H))
    row = np.concatenate([g, g[-2:0:-1]])
    eig = np.fft.fft(row).real
    if eig.min() < -1e-9 * eig.max():
        raise ValueError("the circulant embedding is not positive for H = %g" % H)
    eig = np.clip(eig, 0, None)
    m = len(row)
    z = rng.standard_normal(m) + 1j * rng.standard_normal(m)
    return np.fft.fft(np.sqrt(eig / m) * z).real[:N]


def box_values(X, Y, n):
    """F^2_b of every box of scale n: residual sums over n of the order-1
    fits of X (and Y; then the products, absolute). In chunks of boxes, each
    box centred on its own mean, so that no cumulative sum loses digits."""
    M = len(X) - n
    t = np.arange(n + 1, dtype=np.float64)
    t -= t.mean()
    stt = float(np.dot(t, t))
    out = np.empty(M)
    chunk = max(1, (1 << 21) // (n + 1))
    wx = np.lib.stride_tricks.sliding_window_view(X, n + 1)
    wy = None if Y is None else np.lib.stride_tricks.sliding_window_view(Y, n + 1)
    for s in range(0, M, chunk):
        e = min(M, s + chunk)
        rx = wx[s:e] - wx[s:e].mean(axis=1, keepdims=True)
        rx -= np.outer(rx @ t / stt, t)
        if wy is None:
            out[s:e] = np.einsum("ij,ij->i", rx, rx) / n
        else:
            ry = wy[s:e] - wy[s:e].mean(axis=1, keepdims=True)
            ry -= np.outer(ry @ t / stt, t)
            out[s:e] = np.abs(np.einsum("ij,ij->i", rx, ry)) / n
    return out


def fq_of_boxes(v, qs):
    """F_q for each q from the box values v (log domain: no power over- or
    underflows)."""
    out = []
    pos = v[v > 0]
    logs = np.log(pos)
    for q in qs:
        if q == 0:
            out.append(math.exp(0.5 * logs.mean()) if pos.size else 0.0)
            continue
        if q < 0:
            if not pos.size:
                out.append(0.0)
                continue
            e = 0.5 * q * logs
            M = pos.size
        else:
            e = 0.5 * q * np.log(np.where(v > 0, v, 1.0))
            e = e[v > 0]
            M = v.size
            if not e.size:
                out.append(0.0)
                continue
        top = e.max()
        out.append(math.exp((top + math.log(np.exp(e - top).sum() / M)) / q))
    return np.array(out)


def profile(x):
    x = np.asarray(x, dtype=np.float64)
    return np.cumsum(x - x.sum() / len(x))


def mfdfa(x, qs, scales, y=None):
    """F_q(n), shape (len(qs), len(scales)): of x alone, or with y the
    MF-DCCA form of the pair."""
    X = profile(x)
    Y = None if y is None else profile(y)
    return np.array([fq_of_boxes(box_values(X, Y, int(n)), qs) for n in scales]).T


def write_table(path, scales, fq):
    with open(path, "w") as f:
        for j, n in enumerate(scales):
            f.write("%d %s\n" % (n, " ".join("%f" % v for v in fq[:, j])))


def main(folder):
    x = cascade(14, 0.75) * (1000 * 2 ** 14)  # mean 1000: F_q well above 1e-6
    y = np.random.default_rng(1).standard_normal(len(x))
    scales = schedule(len(x))
    write_table(os.path.join(folder, "mf1.txt"), scales, mfdfa(x, EXAMPLE_Q, scales))
    write_table(os.path.join(folder, "mf2.txt"), scales, mfdfa(y, EXAMPLE_Q, scales))
    write_table(os.path.join(folder, "mf12.txt"), scales, mfdfa(x, EXAMPLE_Q, scales, y))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: mf_reference.py FOLDER")
    main(sys.argv[1])
