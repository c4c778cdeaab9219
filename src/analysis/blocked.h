// The blocked kernel of the default evaluation: 16 consecutive boxes of one
// scale at a time, one per SIMD lane, with the same bits as box_residuals
// for each of them.
#pragma once

#include <cstdint>

#include "analysis/box.h"

// Boxes evaluated together, one per SIMD lane.
constexpr int block_boxes = 16;

// out[l] = box_residuals(X, Y, b0 + l, n) for l = 0 .. block_boxes-1, to
// the bit. Requires 1 <= b0 and b0 + block_boxes - 1 + n <= N.
void block_residuals(const double *X, const double *Y, uint32_t b0, uint32_t n, residual_sums *out);
