"""Multifractal analysis (q=) of the module and of the program's --q,
against exact arithmetic and against the plain figures.

The exact F_q take each box's residual sums as exact rationals on the
program's profiles (tests/exact_oracle.py) and the powers and logarithms
in decimal arithmetic at 40 digits; the figures must be within 1e-12 of
them, relative. Run through tests/python/run.py."""

import decimal
import os
import sys
from decimal import Decimal

import numpy as np
import pytest

import dcca

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import exact_oracle  # noqa: E402
from program_run import c_value, run_tables  # noqa: E402

EXE = os.environ.get("DCCA_EXE")
Q = [-3.0, -1.0, 0.0, 1.0, 2.0, 3.0]
CONTEXT = decimal.Context(prec=40)


def exact_fq(values, q):
    """F_q of the boxes' exact values (Fractions >= 0) in decimal arithmetic;
    boxes of value 0 are left out for q <= 0."""
    with decimal.localcontext(CONTEXT):
        positive = [Decimal(v.numerator) / Decimal(v.denominator) for v in values if v > 0]
        if q <= 0 and not positive:
            return Decimal(0)
        if q == 0:
            return (sum(v.ln() for v in positive) / (2 * len(positive))).exp()
        # for q > 0 the boxes of value 0 count, adding 0
        count = len(values) if q > 0 else len(positive)
        half = Decimal(q) / 2
        mean = sum((half * v.ln()).exp() for v in positive) / count
        return (mean.ln() / Decimal(q)).exp()


def pairs():
    rng = np.random.default_rng(1912)
    noise = rng.standard_normal(260)
    walk = np.cumsum(rng.standard_normal(260))
    steps = np.repeat(rng.standard_normal(26), 10)  # levels held for 10 samples
    return [
        ("noise", noise, 0.5 * noise + rng.standard_normal(260)),
        ("walk", walk, rng.standard_normal(260)),
        ("held", steps, rng.standard_normal(260)),
    ]


PAIRS = pairs()
SCALES = [4, 9, 24, 60]


@pytest.fixture(scope="module")
def exact():
    """(pair, order, n) -> the exact F_q of x, y and the cross form."""
    out = {}
    for name, x, y in PAIRS:
        ex = exact_oracle.ExactProfiles(exact_oracle.build_profile(list(x)),
                                        exact_oracle.build_profile(list(y)))
        for order in (1, 2):
            for n in SCALES:
                boxes = [ex.box_sums(b, n, order) for b in range(1, ex.N - n + 1)]
                forms = [[s[0] / n for s in boxes], [s[1] / n for s in boxes],
                         [abs(s[2]) / n for s in boxes]]
                out[name, order, n] = [[exact_fq(v, q) for q in Q] for v in forms]
    return out


@pytest.mark.parametrize("fast", [False, True], ids=["default", "fast"])
@pytest.mark.parametrize("order", [1, 2])
@pytest.mark.parametrize("case", PAIRS, ids=[p[0] for p in PAIRS])
def test_fq_against_exact_arithmetic(exact, case, order, fast):
    name, x, y = case
    r = dcca.analyze(x, y, order=order, scales=SCALES, q=Q, fast=fast, threads=2)
    assert r.n.tolist() == SCALES and r.f_q1.shape == (len(Q), len(SCALES))
    worst = 0.0
    for j, n in enumerate(SCALES):
        for k, form in enumerate((r.f_q1, r.f_q2, r.f_qxy)):
            for i in range(len(Q)):
                e = exact[name, order, n][k][i]
                got = Decimal(float(form[i, j]))
                err = abs(got - e) / e if e else abs(got)
                worst = max(worst, float(err))
    assert worst <= 1e-12, worst


@pytest.mark.parametrize("fast", [False, True], ids=["default", "fast"])
def test_q2_is_the_plain_column_and_threads_change_nothing(fast):
    name, x, y = PAIRS[1]
    plain = dcca.analyze(x, y, fast=fast)
    one = dcca.analyze(x, y, q=Q, fast=fast, threads=1)
    for t in (2, 3, 7):
        other = dcca.analyze(x, y, q=Q, fast=fast, threads=t)
        for f in ("f_q1", "f_q2", "f_qxy", "rho", "rho_spread"):
            assert getattr(other, f).tobytes() == getattr(one, f).tobytes(), (f, t)
    assert one.f_q1[4].tobytes() == plain.f_dfa1.tobytes()
    assert one.f_q2[4].tobytes() == plain.f_dfa2.tobytes()
    assert one.rho.tobytes() == plain.rho.tobytes()
    d = dcca.dfa(x, q=Q, fast=fast)
    same = dcca.analyze(x, x, q=Q, fast=fast)
    assert d.f_q.tobytes() == same.f_q1.tobytes()


@pytest.mark.parametrize("fast", [False, True], ids=["default", "fast"])
def test_boxes_without_fluctuation_are_left_out_for_q_up_to_0(fast):
    # a series whose mean is exact: its profile is 0 over the zero stretch
    rng = np.random.default_rng(7)
    a = rng.choice([-1.0, 1.0], 64)
    a = np.concatenate([a, -a])
    x = np.concatenate([a, np.zeros(256), a])
    ex = exact_oracle.ExactProfiles(exact_oracle.build_profile(list(x)),
                                    exact_oracle.build_profile(list(x)))
    r = dcca.dfa(x, q=Q, scales=[4, 16], fast=fast)
    for j, n in enumerate((4, 16)):
        values = [ex.box_sums(b, n)[0] / n for b in range(1, ex.N - n + 1)]
        assert sum(v == 0 for v in values) > 200
        for i, q in enumerate(Q):
            e = exact_fq(values, q)
            assert abs(Decimal(float(r.f_q[i, j])) - e) <= Decimal("1e-12") * e, (n, q)


@pytest.mark.skipif(not EXE, reason="DCCA_EXE is not set")
@pytest.mark.parametrize("options, kw", [
    (["--q=-3,-1,0,1,2,3"], {"q": Q}),
    (["--q=-5:5:0.5", "--fast", "--order=2"], {"q": np.arange(-5, 5.25, 0.5), "fast": True,
                                               "order": 2}),
])
def test_program_writes_the_modules_fq(tmp_path, options, kw):
    name, x, y = PAIRS[0]
    tables = run_tables(EXE, tmp_path, x, y, options)
    r = dcca.analyze(x, y, **kw)
    for text, rows in zip(tables, (r.f_q1, r.f_q2, r.f_qxy)):
        assert text == "".join("%d%s\n" % (n, "".join(" " + c_value(v) for v in rows[:, j]))
                               for j, n in enumerate(r.n))
    assert tables[3] == "".join("%d %s %s\n" % (n, c_value(a), c_value(b))
                                for n, a, b in zip(r.n, r.rho, r.rho_spread))
