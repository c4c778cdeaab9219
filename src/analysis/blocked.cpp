// The blocked kernel: the boxes of one scale, a block of consecutive boxes
// at a time.
//
// The per-box routines (box.cpp) are bound by the latency of their running
// sums: every addition waits for the one before. Here the boxes of a block
// sit side by side, one per SIMD lane: the offset j within the box is the
// outer loop, the boxes of the block the inner one, so the lanes' sums are
// independent and the CPU adds them in parallel. Each lane still does
// exactly the operations of fit_box and box_residuals for its own box, in
// the same order (every sum from 0, over ascending indices), so the results
// are the same doubles, bit for bit. Nothing is carried from one box to the
// next.
#include "analysis/blocked.h"

namespace
{

constexpr int B = block_boxes;

// The lane number of each box of a block, as a double.
struct lane_offsets {
    double v[B];
    constexpr lane_offsets() : v()
    {
        for (int l = 0; l < B; ++l)
            v[l] = l;
    }
};
constexpr lane_offsets lane;

// Whether the index sums S_k and S_kk of every box of the block can be
// formed in closed form. Their terms are integers, so while every partial
// sum stays below 2^53 the running sum of fit_box is exact and equals the
// integer sum. Every partial sum of the block is at most S_kk of its last
// box, which is at most (n+1) top^2 with top its largest index.
bool index_sums_exact(uint32_t b0, uint32_t n)
{
    const uint64_t top = static_cast<uint64_t>(b0) + (B - 1) + n; // below 2^32
    return top * top <= ((uint64_t{1} << 53) - 1) / (uint64_t{n} + 1);
}

// S_k and S_kk of the boxes of the block, exactly, in 64-bit integers:
// for box b, S_k = (n+1) b + T1 and S_kk = (n+1) b^2 + 2 b T1 + T2 with
// T1 = sum of j and T2 = sum of j^2 over j = 0..n. Every term is below
// S_kk < 2^53, so nothing overflows.
void index_sums_closed(uint32_t b0, uint32_t n, double *s_k, double *s_kk)
{
    const uint64_t m = n, t1 = m * (m + 1) / 2, t2 = t1 * (2 * m + 1) / 3;
    for (int l = 0; l < B; ++l) {
        const uint64_t b = static_cast<uint64_t>(b0) + l;
        s_k[l] = static_cast<double>((m + 1) * b + t1);
        s_kk[l] = static_cast<double>((m + 1) * b * b + 2 * b * t1 + t2);
    }
}

// Fit sums of the B boxes b0 .. b0+B-1; lane l holds box b0+l, whose sample
// at offset j has the index k = b0 + l + j. With `running_index_sums` the
// index sums are accumulated term by term, as in fit_box; otherwise the
// caller has set them.
template <bool running_index_sums>
void fit_sums(const double *X, const double *Y, uint32_t b0, uint32_t n, double *s_k, double *s_kk,
              double *s_x, double *s_kx, double *s_y, double *s_ky)
{
    double k1[B] = {}, kk[B] = {}, x[B] = {}, kx[B] = {}, y[B] = {}, ky[B] = {};
    for (uint32_t j = 0; j <= n; ++j) {
        const double *xj = X + b0 + j;
        const double *yj = Y + b0 + j;
        const double kj = static_cast<double>(b0 + j);
        for (int l = 0; l < B; ++l) {
            // k is an integer below 2^31: kj + l is exact, and kd * kd is
            // k*k rounded once to double, as in fit_box.
            const double kd = kj + lane.v[l];
            if (running_index_sums) {
                k1[l] = k1[l] + kd;
                kk[l] = kk[l] + kd * kd;
            }
            x[l] = x[l] + xj[l];
            kx[l] = kx[l] + kd * xj[l];
            y[l] = y[l] + yj[l];
            ky[l] = ky[l] + kd * yj[l];
        }
    }
    for (int l = 0; l < B; ++l) {
        if (running_index_sums) {
            s_k[l] = k1[l];
            s_kk[l] = kk[l];
        }
        s_x[l] = x[l];
        s_kx[l] = kx[l];
        s_y[l] = y[l];
        s_ky[l] = ky[l];
    }
}

} // namespace

void block_residuals(const double *X, const double *Y, uint32_t b0, uint32_t n, residual_sums *out)
{
    double s_k[B], s_kk[B], s_x[B], s_kx[B], s_y[B], s_ky[B];
    if (index_sums_exact(b0, n)) {
        index_sums_closed(b0, n, s_k, s_kk);
        fit_sums<false>(X, Y, b0, n, s_k, s_kk, s_x, s_kx, s_y, s_ky);
    } else {
        fit_sums<true>(X, Y, b0, n, s_k, s_kk, s_x, s_kx, s_y, s_ky);
    }

    const double L = static_cast<double>(n) + 1.0;
    double slope_x[B], icpt_x[B], slope_y[B], icpt_y[B];
    for (int l = 0; l < B; ++l) {
        const double den = s_k[l] * s_k[l] - L * s_kk[l];
        slope_x[l] = (s_k[l] * s_x[l] - L * s_kx[l]) / den;
        icpt_x[l] = (s_x[l] - slope_x[l] * s_k[l]) / L;
        slope_y[l] = (s_k[l] * s_y[l] - L * s_ky[l]) / den;
        icpt_y[l] = (s_y[l] - slope_y[l] * s_k[l]) / L;
    }

    double sxx[B] = {}, syy[B] = {}, sxy[B] = {};
    for (uint32_t j = 0; j <= n; ++j) {
        const double *xj = X + b0 + j;
        const double *yj = Y + b0 + j;
        const double kj = static_cast<double>(b0 + j);
        for (int l = 0; l < B; ++l) {
            const double kd = kj + lane.v[l];
            const double rx = xj[l] - (kd * slope_x[l] + icpt_x[l]);
            const double ry = yj[l] - (kd * slope_y[l] + icpt_y[l]);
            sxy[l] = sxy[l] + rx * ry;
            sxx[l] = sxx[l] + rx * rx;
            syy[l] = syy[l] + ry * ry;
        }
    }

    for (int l = 0; l < B; ++l)
        out[l] = {sxx[l], syy[l], sxy[l]};
}
