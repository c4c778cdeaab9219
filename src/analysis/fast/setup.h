// What every chunk of one scale of the --fast evaluation shares: the
// scale's constants, the cut of its boxes into chunks, and where each box's
// quotients are kept while the chunks are evaluated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/fast/dd.h"
#include "analysis/fast/poly_setup.h"
#include "analysis/fast/scratch.h"

namespace fast
{

// The scale n of profiles X, Y as every chunk of it sees it.
struct scale_setup {
    const double *X, *Y;
    double sx, sy; // powers of two that bring each profile into [1/2, 1)
    uint32_t n, M;
    double L;       // n + 1
    dd D;           // L^2 (L^2 - 1) / 12
    double den;     // L D n rounded: a box's sums are numerators over it
    double inv_den; // 1 / den rounded
    double DL7;     // 7 D L rounded, of the error bound
    uint32_t chunk; // boxes per chunk, a function of n and M only
    int64_t chunks; // of the scale: M / chunk, rounded up
    int order;      // of the detrending polynomials
    // Whether the generic evaluation (poly_group.h) takes the scale's
    // boxes: every order but 1, and order-1 scales outside what the lanes
    // of group.h take (4 <= n, 4n <= N); then `poly` holds its constants.
    bool generic;
    poly_constants poly;
    // What a box's magnitudes weigh in the chunk's prior boxes, against
    // which a box's error bound may also pass: 1, or 0 where every box must
    // meet the bound against its own value (the fluctuation functions of
    // order q < 2 weigh the smallest boxes most).
    double prior_weight = 1;
};

// The setup of scale n of the profiles X, Y under detrending order `order`
// (0 to 5, order < n < N), with the scalings that fast_profiles_usable()
// found in q.
scale_setup setup_scale(const double *X, const double *Y, int32_t N, uint32_t n,
                        const fast_scratch &q, int order = 1);

// The groups of `lanes` chunks that go side by side.
inline int64_t groups(const scale_setup &s)
{
    return (s.chunks + lanes - 1) / lanes;
}

// The quotients of the boxes sit side by side as the lanes compute them:
// box i of chunk c at slot (c / 4) 4 C + 4 i + c % 4, C the boxes per
// chunk, so that four chunks' box i is one vector.
inline size_t slot(const scale_setup &s, uint32_t c, uint32_t i)
{
    return (size_t{c} / lanes) * lanes * s.chunk + size_t{i} * lanes + c % lanes;
}

} // namespace fast
