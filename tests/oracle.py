#!/usr/bin/env python3
"""An independent computation of the four dcca tables, for checking the
program byte for byte. Straightforward Python floats (IEEE doubles), every
sum in ascending index order, exactly as the program documents its
arithmetic. Slow: meant for series of a few hundred values.

Usage: oracle.py FIRST SECOND DFA1 DFA2 DCCA RHO
"""
import math
import sys


def read_series(path):
    with open(path) as f:
        return [float(t) for t in f.read().split()]


def profile(series):
    n = len(series)
    mean = 0.0
    for v in series:
        mean += v / n
    prof = [0.0]
    for v in series:
        prof.append(prof[-1] + (v - mean))
    return prof


def scale(p):
    return int((p + 4.0) * math.pow(1.0905077326652577, float(p)))


def fit(prof, b, n):
    s_k = s_kk = s_p = s_kp = 0.0
    for k in range(b, b + n + 1):
        s_k += float(k)
        s_p += prof[k]
        s_kp += float(k) * prof[k]
        s_kk += float(k * k)
    length = n + 1.0
    slope = (s_k * s_p - length * s_kp) / (s_k * s_k - length * s_kk)
    return slope, (s_p - slope * s_k) / length


def div(a, b):
    # IEEE division, which Python refuses for a zero divisor
    if b != 0 or math.isnan(a) or math.isnan(b):
        return a / b if b != 0 else math.nan
    if a == 0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def statistics(X, Y, N, n):
    M = N - n
    c_xy = c_xx = c_yy = 0.0
    running = []
    for b in range(1, M + 1):
        ax, bx = fit(X, b, n)
        ay, by = fit(Y, b, n)
        sxx = syy = sxy = 0.0
        for k in range(b, b + n + 1):
            rx = X[k] - (k * ax + bx)
            ry = Y[k] - (k * ay + by)
            sxy += rx * ry
            sxx += rx * rx
            syy += ry * ry
        c_xy += sxy / n
        c_xx += sxx / n
        c_yy += syy / n
        running.append(div(c_xy, math.sqrt(c_xx) * math.sqrt(c_yy)))
    f2 = c_xy / M
    f1 = math.sqrt(c_xx / M)
    f2b = math.sqrt(c_yy / M)
    rho = div(f2, f1 * f2b)
    total = 0.0
    for r in running:
        total += (r - rho) * (r - rho)
    return f1, f2b, f2, rho, math.sqrt(total / M)


def text(v):
    return "nan" if math.isnan(v) else "%f" % v


def main():
    first, second, *outs = sys.argv[1:]
    x = read_series(first)
    N = len(x)
    y = read_series(second)[:N]
    X, Y = profile(x), profile(y)
    lines = [[], [], [], []]
    p, n = 0, scale(0)
    while n <= N / 4.0:
        f1, f2b, f2, rho, spread = statistics(X, Y, N, n)
        lines[0].append("%u %s\n" % (n, text(f1)))
        lines[1].append("%u %s\n" % (n, text(f2b)))
        lines[2].append("%u %s\n" % (n, text(f2)))
        lines[3].append("%u %s %s\n" % (n, text(rho), text(spread)))
        p += 1
        n = scale(p)
    for path, body in zip(outs, lines):
        with open(path, "w") as f:
            f.write("".join(body))


if __name__ == "__main__":
    main()
