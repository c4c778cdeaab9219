// The reference polynomial of a run of the generic evaluation, for orders
// K >= 2: where a profile is smooth, its deviations Z from the run's chord
// are far larger than the boxes' residuals, and the window sums of Z would
// leave the residuals to a cancellation beyond what the error bound
// accepts. A polynomial r of degree K through K + 1 of the run's
// deviations (at Chebyshev points of the run), subtracted from every
// sample, leaves the residuals as they are but for the rounding of r
// itself, which the box's bound takes in. It is used where it takes
// deviations at the midpoints between the nodes down to 1/16 at most;
// otherwise (rough profiles, where it would bring nothing) the run goes
// without it.
#pragma once

#include <cstdint>

#include "analysis/fast/poly_setup.h"

namespace fast
{

// The samples where a run from sample j0 to j1 (relative to the chunk) is
// fitted: K + 1 nodes and K + 2 checks (both ends and the midpoints between
// the nodes). False when the run is too short for distinct nodes.
struct reference_points {
    uint32_t node[poly_max_order + 1];
    uint32_t check[poly_max_order + 2];
};

bool reference_points_of(int K, uint32_t j0, uint32_t j1, reference_points &p);

// r(t) = sum a[m] t^m, t = (j - middle) / H, H a power of two, so that
// |t| <= 1 on the run; abs = sum |a[m]|. All a are 0 where the fit is not
// used.
struct reference_poly {
    double a[poly_max_order + 1];
    double abs;
};

// The fit of one profile: zn the deviations at the nodes, zc at the
// checks, tn, tc their t.
reference_poly fit_reference(int K, const double *tn, const double *zn, const double *tc,
                             const double *zc);

} // namespace fast
