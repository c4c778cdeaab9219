// The default evaluation of a tile of pairs at one scale: every series'
// box fits once, every pair's cross sums from them, with the bits of the
// pair analysis (box.h, poly_box.h and the totals of scale.h).
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/matrix.h"

// A pair of the tile: the places of its two series in the tile's list.
struct tile_pair {
    uint32_t a, b;
};

// For the profiles P (1-based, N values each) and the pairs of them,
// detrended by polynomials of order `order`: out[p] receives pair p's
// figures at scale n (smallest_scale(order) <= n < N), each the bits that
// the default evaluation of the pair (P[a] as x, P[b] as y) gives.
void tile_figures(const std::vector<const double *> &P, int32_t N, uint32_t n, int order,
                  const std::vector<tile_pair> &pairs, pair_figures *out);
