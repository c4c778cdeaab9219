// Compensated totals of one scale's quotients, four chunks side by side.
#include "analysis/fast/totals.h"

#include <algorithm>
#include <cstring>

#ifdef __AVX__
#include <immintrin.h>
#endif

namespace fast
{
namespace
{

// Lane-wise square root: one vector instruction where the CPU has AVX.
vd sqrt_lanes(vd v)
{
#ifdef __AVX__
    return reinterpret_cast<vd>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#else
    for (int l = 0; l < lanes; ++l)
        v[l] = std::sqrt(v[l]);
    return v;
#endif
}

vd value(const compensated &t)
{
    return t.hi + t.lo;
}

// The chunk sums of chunk c: xy, xx, yy, the deviations' sum and sum of
// squares, the reference coefficient (k = 0..5).
dd get_sum(const fast_scratch &q, int64_t c, int k)
{
    return {q.chunk[12 * c + 2 * k], q.chunk[12 * c + 2 * k + 1]};
}

void put_sum(fast_scratch &q, int64_t c, int k, dd v)
{
    q.chunk[12 * c + 2 * k] = v.hi;
    q.chunk[12 * c + 2 * k + 1] = v.lo;
}

// Boxes of the chunks of group g: lane l holds chunk g*lanes + l, box i of
// it is b = base[l] + i, valid while i < count[l].
struct group_boxes {
    uint32_t base[lanes];
    uint32_t count[lanes];
    uint32_t longest;
    uint32_t shortest; // every lane has its box i for i < shortest
    size_t slot;       // of box 0 of lane 0
};

group_boxes boxes_of_group(const scale_setup &s, int64_t g)
{
    group_boxes gb;
    gb.longest = 0;
    for (int l = 0; l < lanes; ++l) {
        const int64_t c = g * lanes + l;
        gb.base[l] = 1 + static_cast<uint32_t>(c) * s.chunk;
        gb.count[l] = c < s.chunks ? std::min(s.M - gb.base[l] + 1, s.chunk) : 0;
        gb.longest = std::max(gb.longest, gb.count[l]);
    }
    gb.shortest = *std::min_element(gb.count, gb.count + lanes);
    gb.slot = slot(s, static_cast<uint32_t>(g * lanes), 0);
    return gb;
}

// Adds box i of every lane (0 where a lane has none).
void add_box(chunk_lane_sums &t, const fast_scratch &q, const group_boxes &gb, uint32_t i)
{
    vd qxy, qxx, qyy;
    const size_t at = gb.slot + size_t{i} * lanes;
    std::memcpy(&qxy, &q.qxy[at], sizeof qxy);
    std::memcpy(&qxx, &q.qxx[at], sizeof qxx);
    std::memcpy(&qyy, &q.qyy[at], sizeof qyy);
    if (i >= gb.shortest)
        for (int l = 0; l < lanes; ++l)
            if (i >= gb.count[l])
                qxy[l] = qxx[l] = qyy[l] = 0.0;
    t.add(qxy, qxx, qyy);
}

} // namespace

void chunk_sums(const scale_setup &s, fast_scratch &q, int64_t g)
{
    const group_boxes gb = boxes_of_group(s, g);
    chunk_lane_sums t;
    for (uint32_t i = 0; i < gb.longest; ++i)
        add_box(t, q, gb, i);
    put_chunk_sums(s, q, g, t);
}

void put_chunk_sums(const scale_setup &s, fast_scratch &q, int64_t g, const chunk_lane_sums &t)
{
    for (int64_t c = g * lanes; c < std::min(s.chunks, (g + 1) * lanes); ++c) {
        const int l = static_cast<int>(c - g * lanes);
        put_sum(q, c, 0, two_sum(t.xy.hi[l], t.xy.lo[l]));
        put_sum(q, c, 1, two_sum(t.xx.hi[l], t.xx.lo[l]));
        put_sum(q, c, 2, two_sum(t.yy.hi[l], t.yy.lo[l]));
    }
}

void totals_before_group(const scale_setup &s, fast_scratch &q, int64_t g, quotient_totals &total)
{
    for (int64_t c = g * lanes; c < std::min(s.chunks, (g + 1) * lanes); ++c) {
        const dd xy = get_sum(q, c, 0), xx = get_sum(q, c, 1), yy = get_sum(q, c, 2);
        put_sum(q, c, 0, total.xy);
        put_sum(q, c, 1, total.xx);
        put_sum(q, c, 2, total.yy);
        total.xy = add(total.xy, xy);
        total.xx = add(total.xx, xx);
        total.yy = add(total.yy, yy);
    }
}

void chunk_running(const scale_setup &s, fast_scratch &q, int64_t g, double *running_rho)
{
    const group_boxes gb = boxes_of_group(s, g);
    chunk_lane_sums t;
    for (int l = 0; l < lanes; ++l) {
        if (gb.count[l] == 0)
            continue;
        const int64_t c = g * lanes + l;
        const dd xy = get_sum(q, c, 0), xx = get_sum(q, c, 1), yy = get_sum(q, c, 2);
        t.xy.hi[l] = xy.hi, t.xy.lo[l] = xy.lo;
        t.xx.hi[l] = xx.hi, t.xx.lo[l] = xx.lo;
        t.yy.hi[l] = yy.hi, t.yy.lo[l] = yy.lo;
    }
    // Deviations d = r - r0 from each chunk's first coefficient r0, exact
    // as pairs: their sum and the sum of their squares (the product of the
    // hi parts exact, the rest within 2^-104 of d^2), compensated.
    compensated d1, d2;
    vd r0{};
    for (uint32_t i = 0; i < gb.longest; ++i) {
        add_box(t, q, gb, i);
        const vd rr = value(t.xy) / sqrt_lanes(value(t.xx) * value(t.yy));
        if (i == 0)
            r0 = rr;
        ddt<vd> d = two_diff(rr, r0);
        if (i < gb.shortest) {
            if (running_rho)
                for (int l = 0; l < lanes; ++l)
                    running_rho[gb.base[l] + i] = rr[l];
        } else {
            for (int l = 0; l < lanes; ++l) {
                if (i >= gb.count[l])
                    d.hi[l] = d.lo[l] = 0;
                else if (running_rho)
                    running_rho[gb.base[l] + i] = rr[l];
            }
        }
        d1.add(d.hi);
        d1.lo = d1.lo + d.lo;
        const ddt<vd> sq = two_prod(d.hi, d.hi);
        d2.add(sq.hi);
        d2.lo = d2.lo + (sq.lo + 2.0 * d.hi * d.lo);
    }
    for (int l = 0; l < lanes; ++l)
        if (gb.count[l] != 0) {
            const int64_t c = g * lanes + l;
            put_sum(q, c, 3, {d1.hi[l], d1.lo[l]});
            put_sum(q, c, 4, {d2.hi[l], d2.lo[l]});
            put_sum(q, c, 5, {r0[l], 0.0});
        }
}

dd spread_total(const scale_setup &s, const fast_scratch &q, double rho)
{
    // sum over the chunk of (r - rho)^2 = D2 + 2 e D1 + C e^2 with
    // e = r0 - rho exactly, D1, D2 the sums of d = r - r0 and d^2
    dd spread{0, 0};
    for (int64_t c = 0; c < s.chunks; ++c) {
        const dd d1 = get_sum(q, c, 3), d2 = get_sum(q, c, 4);
        const ddt<double> e = two_diff(get_sum(q, c, 5).hi, rho);
        const double count = std::min<double>(s.chunk, s.M - static_cast<double>(c) * s.chunk);
        ddt<double> v = add(d2, mul_u(mul_u(d1, e), 2.0));
        v = add(v, mul_u(sqr_u(e), count));
        spread = add(spread, v);
    }
    return spread;
}

} // namespace fast
