// Box detrending by a polynomial of order K.
#include "analysis/poly_box.h"

#include <stdexcept>

poly_basis::poly_basis(uint32_t n, int order) : n_(n), order_(order)
{
    throw std::logic_error("poly_basis: not built yet");
}

residual_sums poly_box_residuals(const double *, const double *, uint32_t, const poly_basis &)
{
    throw std::logic_error("poly_box_residuals: not built yet");
}

double poly_box_sxx(const double *, uint32_t, const poly_basis &)
{
    throw std::logic_error("poly_box_sxx: not built yet");
}
