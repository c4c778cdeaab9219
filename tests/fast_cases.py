"""The series pairs that fast_check.py holds the fast evaluation to: the
generators (noise, walks, their sums, correlated partners, constant
stretches, values that are not finite) and the tables of cases that the
checks run, with the thread counts that must give the same bytes."""
import math
import random


# ---------------------------------------------------------------- series

def noise(rng, N, sd=1.0):
    return [rng.gauss(0.0, sd) for _ in range(N)]


def running_sum(values):
    s, out = 0.0, []
    for v in values:
        s += v
        out.append(s)
    return out


def walk(rng, N, sd=1.0):
    return running_sum(noise(rng, N, sd))


def correlated(rng, x):
    return [0.6 * v + 0.8 * rng.gauss(0.0, 1.0) for v in x]


def hand(rng, N):
    x = [2.0 * i - 17.0 for i in range(1, N + 1)]
    return x, list(x)


def with_value(values, where, v):
    values = list(values)
    values[where] = v
    return values


# (name, N, seed, maker(rng, N) -> (x, y), scales or None for the schedule)
CASES = [
    ("hand: 2i-17 / itself", 16, 0, hand, None),
    ("noise / noise", 16, 1, lambda r, N: (noise(r, N), noise(r, N)), None),
    ("walk / noise", 17, 2, lambda r, N: (walk(r, N), noise(r, N)), None),
    ("noise / itself", 20, 3, lambda r, N: (lambda x: (x, list(x)))(noise(r, N)), None),
    ("noise / its negative", 21, 4, lambda r, N: (lambda x: (x, [-v for v in x]))(noise(r, N)),
     None),
    ("zeros / noise", 100, 5, lambda r, N: ([0.0] * N, noise(r, N)), None),
    # 0.1 - mean is one double d and k d is exact: the profile is a straight
    # line, so F_DFA1 is exactly 0 and rho is 0/0.
    ("constant 0.1 / noise", 64, 6, lambda r, N: ([0.1] * N, noise(r, N)), None),
    ("1e-6 noise / 1e-6 walk", 300, 7, lambda r, N: (noise(r, N, 1e-6), walk(r, N, 1e-6)), None),
    ("1e12 + noise / noise", 500, 8,
     lambda r, N: ([1e12 + v for v in noise(r, N)], noise(r, N)), None),
    ("walk / correlated walk", 1000, 9, lambda r, N: (lambda x: (x, correlated(r, x)))(walk(r, N)),
     None),
    ("1e-6|1e6 segments / noise 10^U(-6,6)", 1500, 10,
     lambda r, N: ([r.gauss(0, 1) * (1e-6 if (i // 50) % 2 == 0 else 1e6) for i in range(N)],
                   [r.gauss(0, 1) * 10.0 ** r.uniform(-6, 6) for _ in range(N)]), None),
    ("walk of walk / walk", 2000, 11, lambda r, N: (running_sum(walk(r, N)), walk(r, N)), None),
    # x - mean is +-1e6 in turns of 300 values, plus noise of 1e-6: a profile
    # of long straight stretches with residuals 10^-12 of their size
    ("steps +-1e6 + 1e-6 noise / noise", 2000, 17,
     lambda r, N: ([(1e6 if (i // 300) % 2 else -1e6) + r.gauss(0, 1e-6) for i in range(N)],
                   noise(r, N)), None),
    # the first boxes see the profile -k mean, straight but for its roundings
    ("zeros then noise / noise", 400, 18,
     lambda r, N: ([0.0] * 200 + noise(r, N - 200), noise(r, N)), None),
    ("walk of walk of walk / another", 3000, 19,
     lambda r, N: (running_sum(running_sum(walk(r, N))), running_sum(running_sum(walk(r, N)))),
     None),
    ("walk / correlated walk", 3001, 12,
     lambda r, N: (lambda x: (x, correlated(r, x)))(walk(r, N)), None),
    ("1e12 + walk of walk / noise", 3001, 13,
     lambda r, N: ([1e12 + v for v in running_sum(walk(r, N))], noise(r, N)), None),
    ("walk of walk / correlated", 200003, 14,
     lambda r, N: (lambda x: (x, correlated(r, x)))(running_sum(walk(r, N))), [4, 57, 1000]),
    # Constant stretches: boxes where a profile is straight or nearly so
    # (its residuals exactly 0, or those of its own roundings), beside
    # boxes with large residuals. The sizes are those where an evaluation
    # that restarts every such box with a window of its own takes seconds.
    ("step: N/2 ones, N/2 zeros / noise", 20000, 20,
     lambda r, N: ([1.0] * (N // 2) + [0.0] * (N - N // 2), noise(r, N)), None),
    ("rare 0/1 events (0.1 %) / noise", 20000, 21,
     lambda r, N: ([1.0 if r.random() < 0.001 else 0.0 for _ in range(N)], noise(r, N)), None),
    ("noise with runs of 500 zeros / walk", 20000, 22,
     lambda r, N: ([0.0 if (i // 500) % 2 else r.gauss(0, 1) for i in range(N)], walk(r, N)),
     None),
    ("four levels held for 300 samples / events", 20000, 23,
     lambda r, N: ([(3.0, -1.5, 7.25, 0.5)[(i // 300) % 4] for i in range(N)],
                   [1.0 if r.random() < 0.01 else 0.0 for _ in range(N)]), None),
    ("rare events / step", 100000, 24,
     lambda r, N: ([1.0 if r.random() < 0.001 else 0.0 for _ in range(N)],
                   [1.0] * (N // 2) + [0.0] * (N - N // 2)), [4, 300, 5000, 25000]),
    # Values that are not finite: figures of the finite side are checked
    # exactly, the others must be spelled as the default evaluation spells
    # them.
    ("noise / noise with an inf", 40, 15,
     lambda r, N: (noise(r, N), with_value(noise(r, N), 17, math.inf)), None),
    ("noise with a nan / noise", 40, 16,
     lambda r, N: (with_value(noise(r, N), 5, math.nan), noise(r, N)), None),
]

# Magnitudes at the ends of the double range: figures near overflow, and
# series whose residual sums underflow unless they are scaled.
EXTREME_CASES = [
    ("1e300 walk / noise", 300, 40, lambda r, N: (walk(r, N, 1e300), noise(r, N)), None),
    ("1e-300 noise / 1e300 noise", 300, 41,
     lambda r, N: (noise(r, N, 1e-300), noise(r, N, 1e300)), None),
    ("1e150 noise / 1e-150 noise", 300, 42,
     lambda r, N: (noise(r, N, 1e150), noise(r, N, 1e-150)), None),
    ("subnormal 1e-310 noise / noise", 300, 43, lambda r, N: (noise(r, N, 1e-310), noise(r, N)),
     None),
]

THREAD_CASES = ("walk of walk / walk", "1e-6|1e6 segments / noise 10^U(-6,6)",
                "walk of walk / correlated", "step: N/2 ones, N/2 zeros / noise",
                "rare events / step", "noise with a nan / noise")
# For the threads check alone (no exact values): whole schedules at sizes
# where the largest scale has 24 chunks in six groups (60000: more chunks
# than 16 threads, fewer groups than 7) and 32 in eight, the smallest 100
# in 25 groups (200003).
THREAD_ONLY_CASES = [
    ("noise / walk", 60000, 30, lambda r, N: (noise(r, N), walk(r, N)), None),
    ("walk / correlated, whole schedule", 200003, 31,
     lambda r, N: (lambda x: (x, correlated(r, x)))(walk(r, N)), None),
    ("walk with a nan / noise", 20000, 32,
     lambda r, N: (with_value(walk(r, N), N // 3, math.nan), noise(r, N)), None),
]
THREAD_COUNTS = (1, 2, 3, 7, 16)


def make_case(case):
    name, N, seed, maker, scales = case
    x, y = maker(random.Random(seed), N)
    assert len(x) == N and len(y) == N
    return x, y


def write_series(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values))


def label(case):
    return "%s N=%d" % (case[0], case[1])
