// The sums of the powers over one block of boxes.
#include "analysis/q_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "analysis/q_math.h"

namespace qkernel
{

using qmath::add_to;
using qmath::lanes;
using qmath::select;
using qmath::vd;
using qmath::vi;

namespace
{

// e = q_j - (q_0 + j step) exactly (to the last bit of e), where it is
// small enough for the chain: |e| <= 2^-40.
bool near_progression(double q0, double step, double j, double qj, double &e)
{
    const qmath::pair<double> p = qmath::two_prod(j, step);
    const qmath::pair<double> s = qmath::two_sum(q0, p.hi);
    e = ((qj - s.hi) - s.lo) - p.lo;
    return std::fabs(p.hi) < 0x1p900 && std::fabs(e) <= 0x1p-40;
}

} // namespace

std::vector<chain> make_chains(const std::vector<double> &q)
{
    std::vector<chain> chains;
    for (int sign : {1, -1}) {
        std::vector<uint32_t> at;
        for (uint32_t i = 0; i < q.size(); ++i)
            if (sign > 0 ? q[i] > 0 : q[i] < 0)
                at.push_back(i);
        std::stable_sort(at.begin(), at.end(),
                         [&](uint32_t a, uint32_t b) { return std::fabs(q[a]) < std::fabs(q[b]); });
        for (size_t i = 0; i < at.size();) {
            chain c;
            c.sign = sign;
            c.c0 = q[at[i]] / 2;
            c.index[0] = at[i];
            c.count = 1;
            if (i + 1 < at.size()) {
                const double q0 = q[at[i]], step = q[at[i + 1]] - q0;
                c.dc = step / 2;
                double e = 0;
                while (c.count < chain_max && i + c.count < at.size() &&
                       near_progression(q0, step, c.count, q[at[i + c.count]], e)) {
                    c.index[c.count] = at[i + c.count];
                    c.delta[c.count] = e / 2 * 0.6931471805599453094;
                    c.corrected = c.corrected || e != 0;
                    ++c.count;
                }
            }
            i += c.count;
            chains.push_back(c);
        }
    }
    for (size_t a = 0; a < chains.size(); ++a)
        for (size_t b = 0; b < chains.size(); ++b)
            if (chains[a].sign > 0 && chains[b].sign < 0 && chains[b].mirror < 0 &&
                chains[a].mirror < 0 && chains[a].count == chains[b].count &&
                chains[a].c0 == -chains[b].c0 && chains[a].dc == -chains[b].dc) {
                chains[a].mirror = static_cast<int>(b);
                chains[b].mirror = static_cast<int>(a);
            }
    return chains;
}

namespace
{

inline vd load(const double *p)
{
    vd v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(double *p, vd v)
{
    std::memcpy(p, &v, sizeof v);
}

inline vd splat(double x)
{
    return vd{} + x;
}

// The powers of four vectors of boxes summed pairwise; with C, each first
// corrected by the factor 1 + delta d (f: the logarithms d, 0 where d is
// infinite and the power 0).
template <bool C> inline vd sum4(const vd *p, const vd *f, double delta)
{
    if constexpr (C) {
        vd t[4];
        for (int u = 0; u < 4; ++u)
            t[u] = p[u] + p[u] * (delta * f[u]);
        return (t[0] + t[1]) + (t[2] + t[3]);
    } else {
        return (p[0] + p[1]) + (p[2] + p[3]);
    }
}

// d, with 0 for an infinite d.
inline vd finite_part(vd d)
{
    return select((d - d) == vd{}, d, vd{});
}

// The lanes' pairs summed in lane order into one pair.
inline void lane_total(vd hi, vd lo, double &out_hi, double &out_lo)
{
    double h = hi[0], l = lo[0];
    for (int k = 1; k < lanes; ++k) {
        add_to(h, l, hi[k]);
        l += lo[k];
    }
    const qmath::pair<double> s = qmath::two_sum(h, l);
    out_hi = s.hi;
    out_lo = s.lo;
}

// The powers of a chain of L values of q over the logarithms d (n of them,
// a multiple of 4 lanes): 2^(c0 d), then each following power by one
// product with 2^(dc d). Four vectors of boxes at a time, their powers
// summed pairwise, then plainly over two such steps, before they go into
// each lane's compensated sum. Where a power of the chain may fall below
// 2^-1000, the powers below 2^-600 are taken as 0 before the product (the
// largest power of a block is at least 2^-250: they change no digit), so
// that no product is subnormal.
constexpr int unroll = 4;
template <int L, bool C> void chain_sums(const chain &c, const double *d, size_t n, block_sums &out)
{
    vd hi[L], lo[L], part[L];
    for (int j = 0; j < L; ++j)
        hi[j] = lo[j] = vd{};
    const vd small_r = splat(0x1p-400), small_p = splat(0x1p-600), deep = splat(-1000.0),
             below = splat(-std::numeric_limits<double>::infinity());
    const double c_last = c.c0 + (L - 1) * c.dc;
    const bool same = c.c0 == c.dc;
    constexpr size_t step = unroll * lanes, plain = 2 * step;
    for (size_t i0 = 0; i0 < n; i0 += plain) {
        for (int j = 0; j < L; ++j)
            part[j] = vd{};
        const size_t end = std::min(n, i0 + plain);
        for (size_t i = i0; i < end; i += step) {
            vd x[unroll], p[unroll], r[unroll], f[unroll];
            vi low{};
#pragma GCC unroll 4
            for (int u = 0; u < unroll; ++u) {
                x[u] = load(d + i + u * lanes);
                if constexpr (C)
                    f[u] = finite_part(x[u]);
                p[u] = qmath::exp2(c.c0 * x[u]);
                if constexpr (L > 1) {
                    r[u] = same ? p[u] : qmath::exp2(c.dc * x[u]);
                    const vd y = c_last * x[u];
                    low |= (y < deep) & (y > below);
                }
            }
            part[0] += sum4<false>(p, f, 0);
            if constexpr (L > 1) {
                if ((low[0] | low[1] | low[2] | low[3]) == 0) {
                    for (int j = 1; j < L; ++j) {
#pragma GCC unroll 4
                        for (int u = 0; u < unroll; ++u)
                            p[u] *= r[u];
                        part[j] += sum4<C>(p, f, c.delta[j]);
                    }
                } else {
                    for (int u = 0; u < unroll; ++u)
                        r[u] = select(r[u] < small_r, vd{}, r[u]);
                    for (int j = 1; j < L; ++j) {
                        for (int u = 0; u < unroll; ++u)
                            p[u] = select(p[u] < small_p, vd{}, p[u]) * r[u];
                        part[j] += sum4<C>(p, f, c.delta[j]);
                    }
                }
            }
        }
        for (int j = 0; j < L; ++j)
            add_to(hi[j], lo[j], part[j]);
    }
    for (int j = 0; j < L; ++j)
        lane_total(hi[j], lo[j], out.hi[c.index[j]], out.lo[c.index[j]]);
}

// A chain c of q > 0 and its mirror m over the logarithms d relative to
// top, where no power of m exceeds 2^900 (so no power of c falls below
// 2^-900): m's powers are the reciprocals of c's.
template <int L, bool C>
void pair_sums(const chain &c, const chain &m, const double *d, size_t n, block_sums &out)
{
    vd hi[2 * L], lo[2 * L], part[2 * L];
    for (int j = 0; j < 2 * L; ++j)
        hi[j] = lo[j] = vd{};
    const vd below = splat(-std::numeric_limits<double>::infinity()), one = splat(1.0);
    const bool same = c.c0 == c.dc;
    constexpr size_t step = unroll * lanes, plain = 2 * step;
    for (size_t i0 = 0; i0 < n; i0 += plain) {
        for (int j = 0; j < 2 * L; ++j)
            part[j] = vd{};
        const size_t end = std::min(n, i0 + plain);
        for (size_t i = i0; i < end; i += step) {
            vd p[unroll], r[unroll], pm[unroll], rm[unroll], f[unroll];
#pragma GCC unroll 4
            for (int u = 0; u < unroll; ++u) {
                const vd x = load(d + i + u * lanes);
                const vi none = x == below;
                if constexpr (C)
                    f[u] = select(none, vd{}, x);
                p[u] = qmath::exp2(c.c0 * x);
                pm[u] = select(none, vd{}, one / p[u]);
                if constexpr (L > 1) {
                    r[u] = same ? p[u] : qmath::exp2(c.dc * x);
                    rm[u] = same ? pm[u] : select(none, vd{}, one / r[u]);
                }
            }
            part[0] += sum4<false>(p, f, 0);
            part[L] += sum4<false>(pm, f, 0);
            for (int j = 1; j < L; ++j) {
#pragma GCC unroll 4
                for (int u = 0; u < unroll; ++u) {
                    p[u] *= r[u];
                    pm[u] *= rm[u];
                }
                part[j] += sum4<C>(p, f, c.delta[j]);
                part[L + j] += sum4<C>(pm, f, m.delta[j]);
            }
        }
        for (int j = 0; j < 2 * L; ++j)
            add_to(hi[j], lo[j], part[j]);
    }
    for (int j = 0; j < L; ++j) {
        lane_total(hi[j], lo[j], out.hi[c.index[j]], out.lo[c.index[j]]);
        lane_total(hi[L + j], lo[L + j], out.hi[m.index[j]], out.lo[m.index[j]]);
    }
}

template <int L>
void pair_dispatch(const chain &c, const chain &m, const double *d, size_t n, block_sums &out)
{
    if constexpr (L <= chain_max) {
        if (c.count == L && (c.corrected || m.corrected))
            pair_sums<L, true>(c, m, d, n, out);
        else if (c.count == L)
            pair_sums<L, false>(c, m, d, n, out);
        else
            pair_dispatch<L + 1>(c, m, d, n, out);
    }
}

template <int L> void chain_dispatch(const chain &c, const double *d, size_t n, block_sums &out)
{
    if constexpr (L <= chain_max) {
        if (c.count == L && c.corrected)
            chain_sums<L, true>(c, d, n, out);
        else if (c.count == L)
            chain_sums<L, false>(c, d, n, out);
        else
            chain_dispatch<L + 1>(c, d, n, out);
    }
}

} // namespace

void sum_block(const std::vector<chain> &chains, const double *v, size_t count, size_t stride,
               block_sums &out)
{
    // k and r become the logarithms relative to top (dpos) and to ref_neg (dneg)
    alignas(32) double k[block_boxes], r[block_boxes];
    double *const dpos = k, *const dneg = r;
    const double inf = std::numeric_limits<double>::infinity();
    const size_t n_chain = (count + unroll * lanes - 1) / (unroll * lanes) * (unroll * lanes);
    vd top = splat(-inf), bottom = splat(inf), lhi{}, llo{}, lexp{}, lpart{};
    vi zeros{}, infinite{}, invalid{}, positive{};
    constexpr size_t step = unroll * lanes;
    for (size_t i0 = 0; i0 < n_chain; i0 += step) {
        vd x[unroll] = {}, kk[unroll], rr[unroll], scaled[unroll] = {};
        bool any_scaled = false;
        vi in[unroll], pos[unroll];
#pragma GCC unroll 4
        for (int u = 0; u < unroll; ++u) {
            const size_t i = i0 + u * lanes;
            in[u] = vi{-1, -1, -1, -1};
            if (stride == 1 && i + lanes <= count) {
                x[u] = load(v + i);
            } else {
                for (int l = 0; l < lanes; ++l) {
                    const bool here = i + l < count;
                    x[u][l] = here ? v[(i + l) * stride] : 0.0;
                    in[u][l] = here ? -1 : 0;
                }
            }
            x[u] = qmath::from_bits(qmath::bits(x[u]) & INT64_MAX); // |v|
            pos[u] = (x[u] > vd{}) & (x[u] < splat(inf)) & in[u];
            positive -= pos[u];
            // the rare values: 0, inf, NaN, negative, subnormal
            const vi other = in[u] & ~pos[u], sub = pos[u] & (x[u] < splat(0x1p-1022));
            if (((other[0] | other[1] | other[2] | other[3]) |
                 (sub[0] | sub[1] | sub[2] | sub[3])) != 0) {
                const vi zero = (x[u] == vd{}) & other;
                const vi infin = (x[u] == splat(inf)) & other;
                zeros -= zero;
                infinite -= infin;
                invalid -= other & ~(zero | infin);
                x[u] = select(sub, x[u] * 0x1p54, select(pos[u], x[u], splat(1.0)));
                scaled[u] = select(sub, splat(54.0), vd{});
                any_scaled = true;
            }
        }
#pragma GCC unroll 4
        for (int u = 0; u < unroll; ++u)
            qmath::log2_parts<vd, false>(x[u], kk[u], rr[u]);
        if (any_scaled)
            for (int u = 0; u < unroll; ++u)
                kk[u] -= scaled[u];
#pragma GCC unroll 4
        for (int u = 0; u < unroll; ++u) {
            const size_t i = i0 + u * lanes;
            rr[u] = select(pos[u], rr[u], vd{});
            lexp += select(pos[u], kk[u], vd{});
            top = select(pos[u] & (kk[u] > top), kk[u], top);
            bottom = select(pos[u] & (kk[u] < bottom), kk[u], bottom);
            store(k + i, select(pos[u], kk[u], splat(std::nan(""))));
            store(r + i, rr[u]);
        }
        lpart += (rr[0] + rr[1]) + (rr[2] + rr[3]);
        if (i0 % (2 * step) == step || i0 + step == n_chain) {
            add_to(lhi, llo, lpart);
            lpart = vd{};
        }
    }
    out.positive = out.zeros = out.infinite = out.invalid = 0;
    out.top = -inf;
    out.bottom = out.ref_neg = inf;
    out.log_exponents = 0;
    for (int l = 0; l < lanes; ++l) {
        out.positive += positive[l];
        out.zeros += zeros[l];
        out.infinite += infinite[l];
        out.invalid += invalid[l];
        out.top = std::max(out.top, top[l]);
        out.bottom = std::min(out.bottom, bottom[l]);
        out.log_exponents += lexp[l];
    }
    lane_total(lhi, llo, out.log_hi, out.log_lo);
    if (out.positive == 0 || chains.empty())
        return;

    // The logarithms relative to top and bottom (or top for both: no power
    // of q < 0 then exceeds 2^900); the other boxes' powers are 0 on both
    // sides.
    double widest = 0;
    for (const chain &c : chains)
        if (c.sign < 0)
            widest = std::max(widest, std::fabs(c.c0 + (c.count - 1) * c.dc));
    const bool top_only = widest * (out.top - out.bottom + 1) <= 900;
    out.ref_neg = top_only ? out.top : out.bottom;
    bool need_neg = false;
    for (const chain &c : chains)
        need_neg = need_neg || (c.sign < 0 && !(top_only && c.mirror >= 0));
    const vd t = splat(out.top), b = splat(out.ref_neg);
    for (size_t i = 0; i < n_chain; i += lanes) {
        const vd kk = load(k + i), rr = load(r + i);
        const vi pos = kk == kk;
        store(dpos + i, select(pos, (kk - t) + rr, splat(-inf)));
        if (need_neg)
            store(dneg + i, select(pos, (kk - b) + rr, splat(inf)));
    }
    for (const chain &c : chains) {
        if (top_only && c.mirror >= 0) {
            if (c.sign > 0)
                pair_dispatch<1>(c, chains[c.mirror], dpos, n_chain, out);
        } else {
            chain_dispatch<1>(c, c.sign > 0 ? dpos : dneg, n_chain, out);
        }
    }
}

} // namespace qkernel
