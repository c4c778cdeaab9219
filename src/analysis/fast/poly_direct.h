// One box of the generic evaluation of --fast taken directly: where its
// window sums cannot give its residuals within the tolerance, the box's
// samples themselves, relative to the box's own chord (its first sample
// for order 0), error-free to 106 bits, in two passes in double-double:
// the projections on the orthogonal polynomials, then the residuals. A
// profile whose samples lie exactly on a polynomial of degree K over the
// box (every (K+1)-th difference exactly 0) gets exactly 0.
#pragma once

#include <cstdint>

#include "analysis/fast/setup.h"

namespace fast
{

// sxx / n, syy / n, sxy / n of box b of scale s.
struct direct_quotients {
    double qxx, qyy, qxy;
};

direct_quotients direct_box(const scale_setup &s, uint32_t b);

} // namespace fast
