// Box detrending by a polynomial of any order K from 0 to 5: the readable
// per-box definition of the numerics for every order but 1 (order 1 keeps
// the straight line of box.h and its historical arithmetic).
//
// The fit is made against an index centred on the box, in a basis of
// polynomials orthogonal over the box's n+1 samples, never through the
// normal equations on the absolute index; the residual sums are accurate
// to about 1e-12 of their exact value (relative for sxx and syy, relative
// to sqrt(sxx syy) for sxy) on finite profiles.
//
// Arrays are 1-based, as in box.h.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/box.h"

// The highest detrending order.
constexpr int max_order = 5;

// The smallest scale that order K allows: n = K + 1, a box of K + 2
// samples, one more than the polynomial's coefficients.
constexpr uint32_t smallest_scale(int order)
{
    return static_cast<uint32_t>(order) + 1;
}

// What every box of scale n shares under order K: the orthogonal basis
// over the box's samples. Built once per scale (or per task); O(n K)
// memory. Requires 0 <= order <= max_order and n >= smallest_scale(order).
class poly_basis
{
  public:
    poly_basis(uint32_t n, int order);

    uint32_t n() const
    {
        return n_;
    }
    int order() const
    {
        return order_;
    }

  private:
    friend residual_sums poly_box_residuals(const double *X, const double *Y, uint32_t b,
                                            const poly_basis &basis);
    friend double poly_box_sxx(const double *X, uint32_t b, const poly_basis &basis);
    uint32_t n_;
    int order_;
    // The orthonormal polynomials q_0..q_K over the box's samples j = 0..n,
    // q_m(j) = hi_[m (n+1) + j] + lo_[m (n+1) + j] to about 2^-100 of
    // their size: hi_ the value rounded to a double, lo_ what remains.
    std::vector<double> hi_;
    std::vector<double> lo_;
};

// The residual sums of box (b, basis.n()) of X and Y under the basis's
// order. Requires 1 <= b and b + n <= N. NaN and infinities flow through.
residual_sums poly_box_residuals(const double *X, const double *Y, uint32_t b,
                                 const poly_basis &basis);

// The sxx of poly_box_residuals(X, Y, b, basis), bit for bit, without Y.
double poly_box_sxx(const double *X, uint32_t b, const poly_basis &basis);
