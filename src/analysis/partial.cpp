// Partial coefficients through the Cholesky factor of the coefficient
// matrix: rho = L L^T, P = rho^-1 = L^-T L^-1.
#include "analysis/partial.h"

#include <cmath>
#include <limits>
#include <vector>

// Factors rho, inverts the factor and scales the inverse's off-diagonal entries into partial, each
// stage reading only the finished one before it. Only rho's diagonal and lower triangle are read,
// so symmetry is the caller's duty. K = 0 writes nothing and returns true.
bool partial_correlations(const double *rho, uint32_t K, double *partial)
{
    const size_t k = K;
    std::vector<double> L(k * k, 0.0);
    bool regular = true;
    for (size_t j = 0; j < k && regular; ++j) {
        double d = rho[j * k + j];
        for (size_t m = 0; m < j; ++m)
            d = d - L[j * k + m] * L[j * k + m];
        // Written negated so that a NaN pivot fails too; past this test root is positive and safe
        // to divide by.
        if (!(d > singular_pivot)) {
            regular = false;
            break;
        }
        const double root = std::sqrt(d);
        L[j * k + j] = root;
        for (size_t i = j + 1; i < k; ++i) {
            double s = rho[i * k + j];
            for (size_t m = 0; m < j; ++m)
                s = s - L[i * k + m] * L[j * k + m];
            L[i * k + j] = s / root;
        }
    }
    // Filled before the singular exit, so a false return still leaves every entry defined.
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j)
            partial[i * k + j] = i == j ? 1.0 : std::numeric_limits<double>::quiet_NaN();
    if (!regular)
        return false;
    // W = L^-1, lower triangular, column by column
    std::vector<double> W(k * k, 0.0);
    for (size_t c = 0; c < k; ++c) {
        W[c * k + c] = 1.0 / L[c * k + c];
        // Rows go downwards because each entry needs those above it in column c.
        for (size_t i = c + 1; i < k; ++i) {
            double s = 0;
            for (size_t m = c; m < i; ++m)
                s = s + L[i * k + m] * W[m * k + c];
            W[i * k + c] = -s / L[i * k + i];
        }
    }
    // P = W^T W: P_ij = sum over m >= max(i, j) of W_mi W_mj
    std::vector<double> P(k * k);
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j <= i; ++j) {
            double s = 0;
            for (size_t m = i; m < k; ++m)
                s = s + W[m * k + i] * W[m * k + j];
            P[i * k + j] = P[j * k + i] = s;
        }
    // For two series with rho 0.6, W's rows are (1, 0) and (-0.75, 1.25), P has 1.5625 on the
    // diagonal and -0.9375 off it, giving 0.6 again.
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j)
            if (i != j)
                partial[i * k + j] = -P[i * k + j] / std::sqrt(P[i * k + i] * P[j * k + j]);
    return true;
}
