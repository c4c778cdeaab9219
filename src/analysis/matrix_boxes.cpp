// The default evaluation of a tile of pairs: four neighbouring boxes side
// by side in the lanes of a vector, each lane doing box.h's operations in
// box.h's order for its box.
#include "analysis/matrix_boxes.h"

#include <algorithm>
#include <cstring>

#include "analysis/box.h"
#include "analysis/lanes.h"
#include "analysis/poly_box.h"
#include "analysis/scale.h"

namespace
{

using simd::lanes;
using simd::vd;

// Samples of a box whose residuals are formed at a time.
constexpr uint32_t segment = 256;

vd load4(const double *p)
{
    vd v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The figures of a pair from its totals over M boxes, as finish_scale()
// forms them.
pair_figures figures(double c_xy, double c_xx, double c_yy, uint32_t M)
{
    const scale_result r = totals_figures(c_xy, c_xx, c_yy, 0, M);
    return {r.f_dfa1, r.f_dfa2, r.f2_dcca, r.rho};
}

// fit_box() of boxes b .. b+3 of P, one per lane, bit for bit. The index
// k of each lane is held as a double and stepped by 1 (exact below 2^53),
// and k k is kd kd: the product of two doubles rounded once, the same
// double as fit_box's k k in integers rounded once.
void fit_four(const double *P, uint32_t b, uint32_t n, vd &slope, vd &intercept)
{
    vd s_k = {0, 0, 0, 0}, s_kk = s_k, s_p = s_k, s_kp = s_k;
    const double first = b;
    vd kd = {first, first + 1, first + 2, first + 3};
    for (uint32_t j = 0; j <= n; ++j, kd = kd + 1.0) {
        const vd p = load4(P + b + j);
        s_k = s_k + kd;
        s_p = s_p + p;
        s_kp = s_kp + kd * p;
        s_kk = s_kk + kd * kd;
    }
    const double L = static_cast<double>(n) + 1.0;
    slope = (s_k * s_p - L * s_kp) / (s_k * s_k - L * s_kk);
    intercept = (s_p - slope * s_k) / L;
}

// Order 1: the straight line of box.h.
void straight_tile(const std::vector<const double *> &P, int32_t N, uint32_t n,
                   const std::vector<tile_pair> &pairs, pair_figures *out)
{
    const size_t U = P.size(), Q = pairs.size();
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const double nd = n;
    std::vector<double> self(U, 0.0), cross(Q, 0.0);
    std::vector<vd> slope(U), intercept(U), self_sum(U), cross_sum(Q);
    std::vector<vd> r(U * segment);
    uint32_t b = 1;
    for (; b + lanes - 1 <= M; b += lanes) {
        for (size_t u = 0; u < U; ++u) {
            fit_four(P[u], b, n, slope[u], intercept[u]);
            self_sum[u] = vd{0, 0, 0, 0};
        }
        std::fill(cross_sum.begin(), cross_sum.end(), vd{0, 0, 0, 0});
        for (uint32_t j0 = 0; j0 <= n; j0 += segment) {
            const uint32_t len = std::min(segment, n + 1 - j0);
            const double first = b + j0;
            for (size_t u = 0; u < U; ++u) {
                vd *ru = &r[u * segment];
                vd kd = {first, first + 1, first + 2, first + 3};
                for (uint32_t j = 0; j < len; ++j, kd = kd + 1.0)
                    ru[j] = load4(P[u] + b + j0 + j) - (kd * slope[u] + intercept[u]);
                vd s = self_sum[u];
                for (uint32_t j = 0; j < len; ++j)
                    s = s + ru[j] * ru[j];
                self_sum[u] = s;
            }
            // four pairs at a time: independent chains of additions
            size_t p = 0;
            for (; p + 4 <= Q; p += 4) {
                const vd *a0 = &r[pairs[p].a * segment], *b0 = &r[pairs[p].b * segment];
                const vd *a1 = &r[pairs[p + 1].a * segment], *b1 = &r[pairs[p + 1].b * segment];
                const vd *a2 = &r[pairs[p + 2].a * segment], *b2 = &r[pairs[p + 2].b * segment];
                const vd *a3 = &r[pairs[p + 3].a * segment], *b3 = &r[pairs[p + 3].b * segment];
                vd s0 = cross_sum[p], s1 = cross_sum[p + 1], s2 = cross_sum[p + 2],
                   s3 = cross_sum[p + 3];
                for (uint32_t j = 0; j < len; ++j) {
                    s0 = s0 + a0[j] * b0[j];
                    s1 = s1 + a1[j] * b1[j];
                    s2 = s2 + a2[j] * b2[j];
                    s3 = s3 + a3[j] * b3[j];
                }
                cross_sum[p] = s0;
                cross_sum[p + 1] = s1;
                cross_sum[p + 2] = s2;
                cross_sum[p + 3] = s3;
            }
            for (; p < Q; ++p) {
                const vd *ra = &r[pairs[p].a * segment], *rb = &r[pairs[p].b * segment];
                vd s = cross_sum[p];
                for (uint32_t j = 0; j < len; ++j)
                    s = s + ra[j] * rb[j];
                cross_sum[p] = s;
            }
        }
        // the totals take the four boxes in box order
        for (int l = 0; l < lanes; ++l) {
            for (size_t u = 0; u < U; ++u)
                self[u] = self[u] + self_sum[u][l] / nd;
            for (size_t p = 0; p < Q; ++p)
                cross[p] = cross[p] + cross_sum[p][l] / nd;
        }
    }
    for (; b <= M; ++b) {
        std::vector<line_fit> fit(U);
        for (size_t u = 0; u < U; ++u)
            fit[u] = fit_box(P[u], b, n);
        const auto residual = [&](size_t u, uint32_t k) {
            const double kd = k;
            return P[u][k] - (kd * fit[u].slope + fit[u].intercept);
        };
        for (size_t u = 0; u < U; ++u) {
            double s = 0;
            for (uint32_t k = b; k <= b + n; ++k)
                s = s + residual(u, k) * residual(u, k);
            self[u] = self[u] + s / nd;
        }
        for (size_t p = 0; p < Q; ++p) {
            double s = 0;
            for (uint32_t k = b; k <= b + n; ++k)
                s = s + residual(pairs[p].a, k) * residual(pairs[p].b, k);
            cross[p] = cross[p] + s / nd;
        }
    }
    for (size_t p = 0; p < Q; ++p)
        out[p] = figures(cross[p], self[pairs[p].a], self[pairs[p].b], M);
}

// Every other order: poly_box.h box by box, the totals carried.
void poly_tile(const std::vector<const double *> &P, int32_t N, uint32_t n, int order,
               const std::vector<tile_pair> &pairs, pair_figures *out)
{
    const size_t U = P.size(), Q = pairs.size();
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const double nd = n;
    const poly_basis basis(n, order);
    std::vector<carried_sum> self(U), cross(Q);
    for (uint32_t b = 1; b <= M; ++b) {
        for (size_t u = 0; u < U; ++u)
            self[u].add(poly_box_sxx(P[u], b, basis) / nd);
        for (size_t p = 0; p < Q; ++p)
            cross[p].add(poly_box_residuals(P[pairs[p].a], P[pairs[p].b], b, basis).sxy / nd);
    }
    for (size_t p = 0; p < Q; ++p)
        out[p] = figures(cross[p].value(), self[pairs[p].a].value(), self[pairs[p].b].value(), M);
}

} // namespace

void tile_figures(const std::vector<const double *> &P, int32_t N, uint32_t n, int order,
                  const std::vector<tile_pair> &pairs, pair_figures *out)
{
    if (order == 1)
        straight_tile(P, N, n, pairs, out);
    else
        poly_tile(P, N, n, order, pairs, out);
}
