// The working memory of the --fast evaluation.
#include "analysis/fast/scratch.h"

#include <cstddef>

namespace
{

// A scale has 4k chunks, k at most M / (4 2048) + 1, of C boxes each, so
// 4 k C <= M + 4 k slots: N + N / 2048 + 8 suffice.
size_t most_chunks(int32_t N)
{
    return static_cast<size_t>(N) / 2048 + 8;
}

} // namespace

fast_scratch::fast_scratch(int32_t n)
    : N(n), qxx(std::make_unique_for_overwrite<double[]>(static_cast<size_t>(n) + most_chunks(n))),
      qyy(std::make_unique_for_overwrite<double[]>(static_cast<size_t>(n) + most_chunks(n))),
      qxy(std::make_unique_for_overwrite<double[]>(static_cast<size_t>(n) + most_chunks(n))),
      chunk(std::make_unique_for_overwrite<double[]>(12 * most_chunks(n)))
{
}
