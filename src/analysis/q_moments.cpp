// Fluctuation functions of order q.
#include "analysis/q_moments.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "analysis/q_math.h"

// Builds up the power sums of many boxes, one entry per q, and turns them into F_q. The
// constructor fixes the chains; empty() sizes the vectors that the other methods index; add() cuts
// its input into blocks, has the kernel sum each one and passes it to take_block(), which brings
// it to the running power of two. merge() joins two such states and finish() reads one without
// changing it. Entries are matched by position alone, so the states must come from the same list
// of q.
static_assert(qkernel::max_q == max_q_values);

namespace
{

using qmath::pair;

constexpr double magic = 0x1.8p52; // (x + magic) - magic: x rounded to an integer

// (hi + lo) 2^shift += (xh + xl) 2^xs. The smaller side is scaled by an
// exact power of two (to 0 where it is below 2^-1074 of the other: it then
// changes no digit, every sum's hi being at least 2^-250 times a box's
// power).
void add_scaled(double &hi, double &lo, int64_t &shift, double xh, double xl, int64_t xs)
{
    // The shift of a zero sum means nothing and must not be compared: merging an empty run (shift
    // 0) into a sum with shift -5000 would scale that sum to 0.
    if (xh == 0 && xl == 0)
        return;
    if (hi == 0 && lo == 0) {
        hi = xh;
        lo = xl;
        shift = xs;
        return;
    }
    if (xs > shift) {
        // The difference is limited before it is narrowed to int; 2^-4000 already takes every
        // finite double to 0, so the limit changes no result.
        const int d = static_cast<int>(std::max<int64_t>(shift - xs, -4000));
        hi = std::ldexp(hi, d);
        lo = std::ldexp(lo, d);
        shift = xs;
    } else if (xs < shift) {
        const int d = static_cast<int>(std::max<int64_t>(xs - shift, -4000));
        xh = std::ldexp(xh, d);
        xl = std::ldexp(xl, d);
    }
    const pair<double> s = qmath::two_sum(hi, xh);
    // The second two_sum folds the gathered errors back into hi, so that lo stays a small
    // correction through many additions.
    const pair<double> t = qmath::two_sum(s.hi, s.lo + (lo + xl));
    hi = t.hi;
    lo = t.lo;
}

// 2^(c k) = factor 2^shift, factor in [2^-1/2, 2^1/2] (c k with k an
// integer, exactly as a pair).
void power_factor(double c, double k, double &factor, int64_t &shift)
{
    // For c = 1.5, k = 5 the product is 7.5, the tie rounds to the even n = 8, and the result is
    // factor 2^-0.5 with shift 8.
    const pair<double> p = qmath::two_prod(c, k);
    const double n = (p.hi + magic) - magic;
    factor = qmath::exp2((p.hi - n) + p.lo);
    shift = static_cast<int64_t>(n);
}

// 2^(e_hi + e_lo) times u = 2^ue um, |e_hi| < 2^50.
double power_of_two(double e_hi, double e_lo, double um, int ue)
{
    // Only the fraction goes through exp2; the integer part joins ue in ldexp, so no step before
    // the last can overflow.
    const double n = (e_hi + magic) - magic;
    const double p = qmath::exp2((e_hi - n) + e_lo);
    return std::ldexp(p * um, static_cast<int>(n) + ue);
}

// (a_hi + a_lo) / d as a pair.
pair<double> divide(double a_hi, double a_lo, double d)
{
    const double h = a_hi / d;
    const pair<double> p = qmath::two_prod(h, d);
    // h d is known exactly as p, so a_hi - h d + a_lo is what the rounded quotient left over;
    // divided by d it becomes the low part.
    return {h, (((a_hi - p.hi) - p.lo) + a_lo) / d};
}

} // namespace

q_moments::q_moments(std::vector<double> q) : q_(std::move(q))
{
    if (q_.empty() || q_.size() > max_q_values)
        throw std::invalid_argument("q_moments: between 1 and 201 values of q");
    // The first test is written negated so that a NaN, which fails every comparison, is rejected
    // too.
    for (double v : q_)
        if (!(std::fabs(v) <= 1000) || (v != 0 && std::fabs(v) < 0.01))
            throw std::invalid_argument("q_moments: each q must be 0 or have 0.01 <= |q| <= 1000");
    chains_ = qkernel::make_chains(q_);
}

q_sums q_moments::empty() const
{
    q_sums s;
    s.hi.assign(q_.size(), 0.0);
    s.lo.assign(q_.size(), 0.0);
    s.shift.assign(q_.size(), 0);
    s.factor.assign(q_.size(), 1.0);
    s.factor_shift.assign(q_.size(), 0);
    return s;
}

void q_moments::take_block(q_sums &s, const qkernel::block_sums &b) const
{
    s.zeros += b.zeros;
    s.infinite += b.infinite;
    s.invalid += b.invalid;
    qmath::add_to(s.log_hi, s.log_lo, b.log_hi);
    s.log_lo += b.log_lo;
    s.log_exponents += static_cast<int64_t>(b.log_exponents);
    // Without a positive finite box the kernel leaves hi and lo unset, so the counts are taken
    // above and nothing below may run.
    if (b.positive == 0)
        return;
    // The factors depend only on q and the reference exponent, so they are kept in s and
    // recomputed only when that exponent changes, separately for each sign of q.
    const bool new_top = !s.factors || s.factor_top != b.top;
    const bool new_bottom = !s.factors || s.factor_bottom != b.ref_neg;
    s.factors = true;
    s.factor_top = b.top;
    s.factor_bottom = b.ref_neg;
    for (const qkernel::chain &c : chains_) {
        const bool renew = c.sign > 0 ? new_top : new_bottom;
        const double k = c.sign > 0 ? b.top : b.ref_neg;
        for (int j = 0; j < c.count; ++j) {
            const uint32_t i = c.index[j];
            if (renew)
                power_factor(q_[i] / 2, k, s.factor[i], s.factor_shift[i]);
            const pair<double> x = qmath::two_prod(b.hi[i], s.factor[i]);
            add_scaled(s.hi[i], s.lo[i], s.shift[i], x.hi, x.lo + b.lo[i] * s.factor[i],
                       s.factor_shift[i]);
        }
    }
}

void q_moments::add(q_sums &s, const double *v, size_t count, size_t stride) const
{
    qkernel::block_sums b;
    for (size_t at = 0; at < count; at += qkernel::block_boxes) {
        // Blocks are counted from this call's v[0]; splitting a run between calls elsewhere than
        // at a multiple of block_boxes changes the grouping and may change the last bits.
        const size_t n = std::min(qkernel::block_boxes, count - at);
        qkernel::sum_block(chains_, v + at * stride, n, stride, b);
        take_block(s, b);
    }
    s.boxes += count;
}

void q_moments::merge(q_sums &s, const q_sums &t) const
{
    s.boxes += t.boxes;
    s.zeros += t.zeros;
    s.infinite += t.infinite;
    s.invalid += t.invalid;
    qmath::add_to(s.log_hi, s.log_lo, t.log_hi);
    s.log_lo += t.log_lo;
    s.log_exponents += t.log_exponents;
    // The factors cached in t are not taken over: those in s still match its own factor_top and
    // factor_bottom.
    for (size_t i = 0; i < q_.size(); ++i)
        add_scaled(s.hi[i], s.lo[i], s.shift[i], t.hi[i], t.lo[i], t.shift[i]);
}

void q_moments::finish(const q_sums &s, double unscale, double *out) const
{
    const double inf = std::numeric_limits<double>::infinity();
    int ue = 0;
    // frexp gives a mantissa in [1/2, 1); doubling it and lowering ue moves it to [1, 2), so an
    // unscale of 8 becomes um = 1, ue = 3.
    const double um = 2 * std::frexp(unscale, &ue);
    --ue;
    const uint64_t nonzero = s.boxes - s.zeros;
    const uint64_t positive = nonzero - s.infinite - s.invalid;
    for (size_t i = 0; i < q_.size(); ++i) {
        const double q = q_[i];
        double &f = out[i];
        if (s.invalid > 0) {
            f = std::numeric_limits<double>::quiet_NaN();
        } else if (q == 0) {
            if (s.infinite > 0) {
                f = inf;
            } else if (positive == 0) {
                f = 0;
            } else {
                // the mean of log2 v_b, halved
                const pair<double> a =
                    qmath::two_sum(static_cast<double>(s.log_exponents), s.log_hi);
                // Boxes 4 and 16 have logarithms summing to 6; divided by 2 * 2 this gives 1.5,
                // and 2^1.5 is the root of their geometric mean 8.
                const pair<double> e = divide(a.hi, a.lo + s.log_lo, 2.0 * positive);
                f = power_of_two(e.hi, e.lo, um, ue);
            }
        } else if (q > 0 && s.infinite > 0) {
            f = inf;
        } else {
            // Infinite boxes stay in m for q < 0 as powers of 0: boxes 0, 1 and +inf at q = -2
            // give m = 2, mean 1/2 and F = sqrt(2).
            const uint64_t m = q > 0 ? s.boxes : nonzero;
            if (m == 0) {
                f = 0;
            } else if (s.hi[i] == 0) {
                f = q > 0 ? 0 : inf; // no positive box: 0^(1/q)
            } else {
                // log2 of the mean: k + r, then (shift + k + r) / q
                const pair<double> mean = divide(s.hi[i], s.lo[i], static_cast<double>(m));
                double k, r;
                qmath::log2_parts(mean.hi, k, r);
                // First-order step from log2(hi) to log2(hi + lo): lo / hi times 1/ln 2.
                r += mean.lo / mean.hi * 1.4426950408889634074;
                // Two boxes of 4 at q = 4 have mean power 16, logarithm 4, and 4 / 4 = 1 gives F =
                // 2.
                const pair<double> e = divide(static_cast<double>(s.shift[i]) + k, r, q);
                f = power_of_two(e.hi, e.lo, um, ue);
            }
        }
    }
}
