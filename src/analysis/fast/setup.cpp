// The constants of one scale and the cut of its boxes into chunks.
#include "analysis/fast/setup.h"

#include <algorithm>

namespace fast
{

namespace
{

// Chunks a scale is cut into at least, where its boxes allow: 32 make eight
// groups, so that even the largest scales share their work among threads,
// at the price of more first windows there (on 15 threads at 10^7 values
// 32 beat 16 and 64).
constexpr uint64_t min_chunks = 32;

// Boxes per chunk: enough that the chunk's first window (n+1 samples,
// summed directly) costs little against the slides (twice n+1 boxes), but
// no more than M / min_chunks, so that the scale has groups for several
// threads; and at least 2048. That target is then evened
// out so that the scale has a multiple of four chunks of equal size (the
// last one shorter): every group fills its four lanes. Depends on n and M
// only.
uint32_t chunk_boxes(uint32_t n, uint32_t M)
{
    const uint64_t target =
        std::max<uint64_t>(2048, std::min<uint64_t>(2 * (uint64_t{n} + 1), M / min_chunks + 1));
    const uint64_t groups = (M + lanes * target - 1) / (lanes * target);
    return static_cast<uint32_t>((M + lanes * groups - 1) / (lanes * groups));
}

} // namespace

scale_setup setup_scale(const double *X, const double *Y, int32_t N, uint32_t n,
                        const fast_scratch &q, int order)
{
    scale_setup s;
    s.X = X;
    s.Y = Y;
    s.sx = q.sx;
    s.sy = q.sy;
    s.n = n;
    s.M = static_cast<uint32_t>(N) - n;
    s.L = static_cast<double>(n) + 1;
    const u128 L = n + 1;
    s.D = from_u128(L * L * (L * L - 1) / 12);
    s.den = (s.D.hi * s.L) * n;
    s.inv_den = 1.0 / s.den;
    s.DL7 = 7 * (s.D.hi * s.L);
    s.chunk = chunk_boxes(n, s.M);
    s.chunks = (int64_t{s.M} + s.chunk - 1) / s.chunk;
    s.order = order;
    s.generic = order != 1 || n < 4 || uint64_t{n} * 4 > static_cast<uint64_t>(N);
    if (s.generic)
        s.poly = make_poly_constants(n, order);
    return s;
}

} // namespace fast
