// Detrending by a polynomial of order K (poly_box.h): boxes whose residuals
// are known by hand, the invariance under trends that the fit takes off,
// white noise against the expected value of DFA-K, and poly_box_sxx
// against poly_box_residuals. The accuracy against exact arithmetic is held
// by tests/order_check.py.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/evaluate.h"
#include "analysis/poly_box.h"
#include "analysis/profile.h"
#include "profile_cases.h"
#include "test_util.h"

namespace
{

// The figures of `scales` through the default evaluation, as a run takes
// them, under order K.
std::vector<scale_result> default_figures(const std::vector<double> &X,
                                          const std::vector<double> &Y, int32_t N, int order,
                                          const std::vector<uint32_t> &scales)
{
    scale_workspace w(X.data(), Y.data(), N, false, 4, order);
    std::vector<double> rr(static_cast<size_t>(N) + 1);
    std::vector<scale_result> out;
    w.evaluate(scales, rr.data(), nullptr, [&](size_t, const scale_result &r) {
        out.push_back(r);
        return true;
    });
    return out;
}

// A profile 1-based (element 0 = 0) of the values v at 1, 2, ...
std::vector<double> one_based(const std::vector<double> &v)
{
    std::vector<double> p(1, 0.0);
    p.insert(p.end(), v.begin(), v.end());
    return p;
}

TEST(PolyBox, OrderZeroTakesOffTheMean)
{
    // 3 1 4 1 5 9: sum (P - mean)^2 = 133 - 23^2 / 6 = 269/6
    const std::vector<double> X = one_based({3, 1, 4, 1, 5, 9});
    const poly_basis basis(5, 0);
    const residual_sums r = poly_box_residuals(X.data(), X.data(), 1, basis);
    const double want = 269.0 / 6;
    EXPECT_NEAR(r.sxx, want, 2 * std::numeric_limits<double>::epsilon() * want);
    EXPECT_EQ(bits(r.sxx), bits(r.syy));
    EXPECT_EQ(bits(r.sxx), bits(r.sxy));
}

// k^3 over j = 0..n after the quadratic: k^3 is t^3 plus lower powers of
// the centred index t = j - n/2, so the residual is the monic discrete
// Chebyshev polynomial p_3(t), of squared norm
// (3!)^4 / (6! 7!) (L-3)(L-2)...(L+3), L = n + 1: 72/5 for n = 4, 594 for
// n = 7, whatever the box's place. At b = 10^5 the profile's values are
// 10^15, the residuals 10^-14 of them.
TEST(PolyBox, OrderTwoOnACubeIsTheCubicGramPolynomial)
{
    struct box {
        uint32_t n, b;
        double want;
    };
    for (const box c :
         {box{4, 1, 72.0 / 5}, box{7, 1, 594}, box{7, 100000, 594}, box{4, 200000, 72.0 / 5}}) {
        std::vector<double> X(c.b + c.n + 1, 0.0);
        for (uint32_t k = c.b; k <= c.b + c.n; ++k)
            X[k] = static_cast<double>(k) * k * k; // exact below 2^53
        const poly_basis basis(c.n, 2);
        const double sxx = poly_box_sxx(X.data(), c.b, basis);
        EXPECT_NEAR(sxx, c.want, 1e-14 * c.want) << "n = " << c.n << ", b = " << c.b;
    }
}

// A profile that is a polynomial of degree <= K leaves residuals of the
// size of its roundings, about 1e-16 of its deviation from a line; one
// that is exactly a straight line leaves exactly 0, as does a zero one.
TEST(PolyBox, PolynomialProfilesLeaveNothing)
{
    const uint32_t n = 20, b = 3, N = b + n;
    for (int K = 0; K <= max_order; ++K) {
        const poly_basis basis(n, K);
        std::vector<double> P(N + 1, 0.0), zeros(N + 1, 0.0);
        for (uint32_t k = 1; k <= N; ++k) {
            const double u = static_cast<double>(k) - 11;
            double v = 0;
            for (int m = K; m >= 0; --m)
                v = v * u + (m % 2 ? -3.0 : 2.0); // exact: integers below 2^53
            P[k] = v;
        }
        // k d exactly (the profile of a constant series), and -7 + 3k
        std::vector<double> kd(N + 1, 0.0), affine(N + 1, 0.0);
        for (uint32_t k = 1; k <= N; ++k) {
            kd[k] = k * 0x1.8p-40;
            affine[k] = 3.0 * k - 7;
        }
        double scale2 = 0; // the squared deviation of P from its chord
        for (uint32_t j = 0; j <= n; ++j) {
            const double chord = P[b] + (P[b + n] - P[b]) * j / n;
            scale2 += (P[b + j] - chord) * (P[b + j] - chord);
        }
        const residual_sums r = poly_box_residuals(P.data(), kd.data(), b, basis);
        EXPECT_LE(r.sxx, 1e-28 * scale2) << "K = " << K;
        if (K >= 1) {
            EXPECT_EQ(bits(r.syy), bits(0.0)) << "K = " << K;
            EXPECT_EQ(bits(poly_box_sxx(affine.data(), b, basis)), bits(0.0)) << "K = " << K;
        }
        const residual_sums z = poly_box_residuals(zeros.data(), zeros.data(), b, basis);
        EXPECT_EQ(bits(z.sxx), bits(0.0));
        EXPECT_EQ(bits(z.sxy), bits(0.0));
    }
}

TEST(PolyBox, NotANumberFlowsThrough)
{
    std::vector<double> X = one_based({1, 4, 2, 8, 5, 7, 1, 4, 2, 8});
    const std::vector<double> Y = one_based({3, 1, 4, 1, 5, 9, 2, 6, 5, 3});
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        X[5] = bad;
        for (int K = 0; K <= max_order; ++K) {
            const poly_basis basis(8 - (K == 5), K);
            const residual_sums r = poly_box_residuals(X.data(), Y.data(), 1, basis);
            EXPECT_TRUE(std::isnan(r.sxx)) << "K = " << K;
            EXPECT_TRUE(std::isnan(r.sxy)) << "K = " << K;
            EXPECT_TRUE(std::isfinite(r.syy)) << "K = " << K;
        }
    }
}

// poly_box_sxx is poly_box_residuals' sxx bit for bit, whatever the other
// profile, on profiles that take the plain and the double-double paths.
class SxxAlone : public ::testing::TestWithParam<profile_case>
{
};

TEST_P(SxxAlone, SameBitsAsTheResidualSums)
{
    const profile_case &c = GetParam();
    std::vector<double> X, Y;
    make_profiles(c, X, Y);
    std::vector<double> zeros(X.size(), 0.0), nan_y = Y;
    nan_y[c.N / 2] = std::nan("");
    for (int K = 0; K <= max_order; ++K)
        for (const uint32_t n : {6u, 9u, 40u, 257u}) {
            const poly_basis basis(n, K);
            for (uint32_t b = 1; b + n <= static_cast<uint32_t>(c.N); b += 7) {
                const double alone = poly_box_sxx(X.data(), b, basis);
                for (const std::vector<double> *other : {&Y, &zeros, &nan_y, &X}) {
                    const residual_sums r = poly_box_residuals(X.data(), other->data(), b, basis);
                    ASSERT_EQ(bits(alone), bits(r.sxx))
                        << c.name << ", K = " << K << ", n = " << n << ", b = " << b;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Profiles, SxxAlone,
                         ::testing::Values(profile_case{"walk", 600, series_kind::walk},
                                           profile_case{"walk of walk", 600,
                                                        series_kind::walk_of_walk},
                                           profile_case{"1e12 + noise", 600, series_kind::huge},
                                           profile_case{"constant", 600, series_kind::constant}));

// Adding to the series a polynomial of degree K - 1 adds one of degree K to
// its profile, which the fit of order K takes off: F_DFA1 stays as it was
// but for the roundings of the two profiles, which differ. The trend here,
// sum_{m < K} u^m with u = (i - 256) / 16 over 512 values, reaches 16^(K-1)
// and its profile 4 10^6, whose roundings are below 1e-10 of the
// residuals of unit noise; the tolerance, 1e-8 relative, is a hundred
// times that. Not taken off (a fit of one order less), the trend moves F
// by 10 % and more at n = 64.
TEST(PolyDetrending, TrendsOfTheOrderAreTakenOff)
{
    const int32_t N = 512;
    lcg g{12345};
    const std::vector<double> noise = make_series(series_kind::noise, N, g);
    const std::vector<uint32_t> scales = {8, 16, 32, 64};
    for (int K = 1; K <= max_order; ++K) {
        std::vector<double> trended = noise;
        for (int32_t i = 1; i <= N; ++i) {
            const double u = (i - N / 2.0) / 16.0;
            double t = 0;
            for (int m = K - 1; m >= 0; --m)
                t = t * u + 1.0;
            trended[i] += t;
        }
        std::vector<double> X(N + 1), Xt(N + 1);
        build_profile(noise.data(), N, X.data());
        build_profile(trended.data(), N, Xt.data());
        const std::vector<scale_result> a = default_figures(X, X, N, K, scales);
        const std::vector<scale_result> t = default_figures(Xt, Xt, N, K, scales);
        const std::vector<scale_result> lower = default_figures(X, X, N, K - 1, scales);
        const std::vector<scale_result> lower_t = default_figures(Xt, Xt, N, K - 1, scales);
        ASSERT_EQ(a.size(), scales.size());
        ASSERT_EQ(t.size(), scales.size());
        for (size_t s = 0; s < scales.size(); ++s) {
            EXPECT_NEAR(t[s].f_dfa1, a[s].f_dfa1, 1e-8 * a[s].f_dfa1)
                << "K = " << K << ", n = " << scales[s];
            // (for K = 1 the trend is a constant, which the profile's mean
            // takes off already)
            if (scales[s] == 64 && K >= 2) {
                EXPECT_GT(std::abs(lower_t[s].f_dfa1 - lower[s].f_dfa1), 0.1 * lower[s].f_dfa1)
                    << "K = " << K << ": the trend itself is too weak to show";
            }
        }
    }
}

// The expected value of F_DFA^2 under order K for white noise of unit
// variance. Within a box the profile less its first sample is a random walk
// W_j, j = 0..n, of covariance C_ij = min(i, j) (the first sample is a
// constant, which every fit takes off; so is the line -j mean that the
// profile's mean adds, for K >= 1). With H the hat matrix of the fit of
// degree K over the n + 1 samples, the residuals are (I - H) W and
//   E[sxx] = tr((I - H) C (I - H)) = tr(A),   E[F^2] = E[sxx] / n.
// H = Q Q' with Q an orthonormal basis of the polynomials, by Gram-Schmidt
// (twice) in doubles: its roundings, about 1e-14 of tr(A), are nothing
// against the statistical tolerance below. Also returns tr(A^2): for
// Gaussian noise var(sxx) = 2 tr(A^2).
struct expectation {
    double f2;      // E[F^2]
    double var_sxx; // var(sxx), Gaussian noise
    double e_sxx;   // E[sxx]
};

expectation white_noise_expectation(uint32_t n, int K)
{
    const size_t L = size_t{n} + 1;
    std::vector<std::vector<double>> Q;
    for (int m = 0; m <= K; ++m) {
        std::vector<double> v(L);
        for (size_t j = 0; j < L; ++j)
            v[j] = std::pow((2.0 * j - n) / n, m);
        for (int pass = 0; pass < 2; ++pass)
            for (const std::vector<double> &q : Q) {
                double d = 0;
                for (size_t j = 0; j < L; ++j)
                    d += q[j] * v[j];
                for (size_t j = 0; j < L; ++j)
                    v[j] -= d * q[j];
            }
        double norm = 0;
        for (size_t j = 0; j < L; ++j)
            norm += v[j] * v[j];
        for (size_t j = 0; j < L; ++j)
            v[j] /= std::sqrt(norm);
        Q.push_back(v);
    }
    // R = I - H, A = R C R
    std::vector<double> R(L * L), RC(L * L, 0.0), A(L * L, 0.0);
    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < L; ++j) {
            double h = 0;
            for (const std::vector<double> &q : Q)
                h += q[i] * q[j];
            R[i * L + j] = (i == j) - h;
        }
    for (size_t i = 0; i < L; ++i)
        for (size_t k = 0; k < L; ++k)
            for (size_t j = 0; j < L; ++j)
                RC[i * L + j] += R[i * L + k] * static_cast<double>(std::min(k, j));
    for (size_t i = 0; i < L; ++i)
        for (size_t k = 0; k < L; ++k)
            for (size_t j = 0; j < L; ++j)
                A[i * L + j] += RC[i * L + k] * R[k * L + j];
    double tr = 0, tr2 = 0;
    for (size_t i = 0; i < L; ++i) {
        tr += A[i * L + i];
        for (size_t j = 0; j < L; ++j)
            tr2 += A[i * L + j] * A[j * L + i];
    }
    return {tr / n, 2 * tr2, tr};
}

// F_DFA1^2 of 2^20 values of white noise at n = 8 .. 64 against its
// expected value, every order. The tolerance, from the estimate's variance:
// F^2 = sum_b sxx_b / (M n), and box b depends on the increments
// b+1 .. b+n of the profile only, so boxes |b - b'| >= n apart are
// independent and var(sum_b sxx_b) <= M (2n - 1) var(sxx) (Cauchy-Schwarz
// for the others). The noise (sums of 12 uniforms) has a negative excess
// kurtosis, so var(sxx) <= 2 tr(A^2), its Gaussian value. The relative
// standard deviation of F^2 is then at most
//   sd = sqrt((2n - 1) 2 tr(A^2) / M) / tr(A),
// 0.25 % to 0.35 % at n = 8 and 0.4 % to 1 % at n = 64 here (the
// deviations seen are below 0.6 %); the test allows 4 sd, and 1e-3 more
// for order 0, whose expectation the profile's mean moves by O(n / N).
// Orders K and K + 1 differ by 17 % and more in E[F^2], and a divisor
// n + 1 for n would move F^2 by 11 % at n = 8.
TEST(PolyDetrending, WhiteNoiseMeetsTheExpectedFluctuation)
{
    const int32_t N = 1 << 20;
    lcg g{2718281828};
    const std::vector<double> noise = make_series(series_kind::noise, N, g);
    std::vector<double> X(N + 1);
    build_profile(noise.data(), N, X.data());
    const std::vector<uint32_t> scales = {8, 16, 32, 64};
    for (int K = 0; K <= max_order; ++K) {
        const std::vector<scale_result> r = default_figures(X, X, N, K, scales);
        ASSERT_EQ(r.size(), scales.size());
        for (size_t s = 0; s < scales.size(); ++s) {
            const uint32_t n = scales[s];
            const expectation e = white_noise_expectation(n, K);
            const double M = static_cast<double>(N) - n;
            const double sd = std::sqrt((2.0 * n - 1) * e.var_sxx / M) / e.e_sxx;
            const double tolerance = 4 * sd + (K == 0 ? 1e-3 : 0);
            const double f2 = r[s].f_dfa1 * r[s].f_dfa1;
            EXPECT_NEAR(f2 / e.f2, 1.0, tolerance)
                << "K = " << K << ", n = " << n << ": F^2 = " << f2 << ", expected " << e.f2;
        }
    }
}

} // namespace
