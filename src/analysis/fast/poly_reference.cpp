// The reference polynomial of a run.
#include "analysis/fast/poly_reference.h"

#include <algorithm>
#include <cmath>

namespace fast
{

namespace
{

// The Chebyshev points -cos((2i + 1) pi / (2K + 2)), i = 0..K, ascending,
// as constants, so that the nodes do not depend on a library's cosine.
constexpr double chebyshev[poly_max_order + 1][poly_max_order + 1] = {
    {0},
    {-0.70710678118654757, 0.70710678118654757},
    {-0.86602540378443871, 0, 0.86602540378443871},
    {-0.92387953251128674, -0.38268343236508978, 0.38268343236508978, 0.92387953251128674},
    {-0.95105651629515353, -0.58778525229247314, 0, 0.58778525229247314, 0.95105651629515353},
    {-0.96592582628906831, -0.70710678118654757, -0.25881904510252074, 0.25881904510252074,
     0.70710678118654757, 0.96592582628906831},
};

} // namespace

// Maps the Chebyshev points from [-1, 1] onto [j0, j1] and rounds them to samples. For K = 2, j0 =
// 0, j1 = 100 the nodes are 7, 50, 93 and the checks 0, 28, 71, 100.
bool reference_points_of(int K, uint32_t j0, uint32_t j1, reference_points &p)
{
    const double centre = 0.5 * (static_cast<double>(j0) + j1);
    const double half = 0.5 * (static_cast<double>(j1) - j0);
    for (int i = 0; i <= K; ++i) {
        const double c = chebyshev[K][i];
        p.node[i] = static_cast<uint32_t>(std::lround(centre + c * half));
        // Equal nodes would make fit_reference() divide by zero; on false, p is only partly
        // filled.
        if (i > 0 && p.node[i] <= p.node[i - 1])
            return false;
    }
    p.check[0] = j0;
    for (int i = 0; i < K; ++i)
        p.check[i + 1] = (p.node[i] + p.node[i + 1]) / 2;
    p.check[K + 1] = j1;
    return true;
}

reference_poly fit_reference(int K, const double *tn, const double *zn, const double *tc,
                             const double *zc)
{
    reference_poly r{};
    // Newton's divided differences, then the monomial coefficients
    double d[poly_max_order + 1] = {};
    for (int i = 0; i <= K; ++i)
        d[i] = zn[i];
    // i runs downwards so that d[i - 1] still holds the difference of order k - 1.
    for (int k = 1; k <= K; ++k)
        for (int i = K; i >= k; --i)
            d[i] = (d[i] - d[i - 1]) / (tn[i] - tn[i - k]);
    double a[poly_max_order + 1] = {};
    a[0] = d[K];
    // Horner's scheme on the Newton form; m descends because a[m] needs the old a[m - 1], and a[0]
    // comes last for the same reason.
    for (int i = K - 1; i >= 0; --i) {
        // a := a (t - tn[i]) + d[i]
        for (int m = K - i; m >= 1; --m)
            a[m] = a[m - 1] - tn[i] * a[m];
        a[0] = d[i] - tn[i] * a[0];
    }
    double before = 0, after = 0;
    for (int i = 0; i <= K + 1; ++i) {
        double v = a[K];
        for (int m = K - 1; m >= 0; --m)
            v = v * tc[i] + a[m];
        before = std::max(before, std::fabs(zc[i]));
        after = std::max(after, std::fabs(zc[i] - v));
    }
    // With a largest deviation of 8, a remainder of 0.5 passes and 0.6 does not. Two infinities
    // would pass the comparison, hence the second test. The zero r returned, abs included, tells
    // the caller that there is no reference.
    if (!(after <= 0.0625 * before) || !std::isfinite(after))
        return r;
    for (int m = 0; m <= K; ++m) {
        r.a[m] = a[m];
        // As |t| <= 1 on the run, this sum bounds |r(t)|, and the caller scales its rounding bound
        // by it.
        r.abs += std::fabs(a[m]);
    }
    return r;
}

} // namespace fast
