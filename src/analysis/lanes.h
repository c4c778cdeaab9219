// The four-lane vectors of the library's SIMD code (GCC's vector
// extension): each lane an IEEE operation on a double, so that a lane gives
// the same bits as the same operation on a double. The --fast evaluation,
// the polynomial detrending and the fluctuation functions of order q all
// use these types.
#pragma once

#include <cstdint>

// The four-lane vectors never cross a function boundary of the library's
// interface; GCC's note that their passing differs between builds with and
// without AVX does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace simd
{

typedef double vd __attribute__((vector_size(32)));
typedef int64_t vi __attribute__((vector_size(32)));
constexpr int lanes = 4;

} // namespace simd
