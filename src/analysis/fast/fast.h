// The fast evaluation of a scale (--fast): O(N) per scale instead of
// O(N n), with an accuracy guarantee instead of bit-identity with the
// box-by-box arithmetic. Given the same profiles, every figure is the value
// of the formulas in exact arithmetic up to a relative error of about 1e-13.
//
// Method. The boxes of a scale overlap: box b+1 shares n of its n+1 samples
// with box b, so the sums that a box's fit and residuals need can be slid
// from one box to the next in O(1). For box b with L = n+1 samples P[k],
// k = b..b+n, j = k - b, S_j = sum j, S_jj = sum j^2, D = L S_jj - S_j^2 =
// L^2 (L^2 - 1) / 12, the residual sum of the least-squares line is exactly
//
//     sxx = [D (L S_PP - S_P^2) - (L S_jP - S_j S_P)^2] / (L D)
//
// and the cross sum of two profiles likewise, with (L S_PQ - S_P S_Q) and
// the product of the two slope terms. These differences cancel: the sums
// are of the size of the profile, the result of the size of the residuals.
// Three measures keep that cancellation harmless:
//
//  1. Local reference lines. The residuals do not change when a straight
//     line in k is subtracted from the profile. The boxes are taken in
//     chunks of consecutive boxes, and within a chunk every sample is
//     replaced by its distance Z from the chord through the chunk's first
//     and last samples. Z is formed error-free (TwoSum of the sample and
//     the reference, TwoProduct of the chord's slope and the index), so Z
//     is the profile's own deviation, carried to 106 bits (window.h).
//  2. Double-double arithmetic (pairs hi + lo, error-free transformations,
//     exact.h and dd.h) for the window sums, their slides and the
//     numerators above. Each operation has an error of about 2^-104 of its
//     operands' size.
//  3. A bound per box. Beside the window sums, plain sums of |Z|, t |Z| and
//     Z^2 over every sample that entered or left the window since the run
//     began bound the error that the slides have carried; from them each
//     box gets a bound on the error of its numerators. A box passes when
//     the bound is within 2^-54 of its numerator, or within 2^-55 of the
//     mean of the |quotients| of the chunk's earlier boxes (divided alike):
//     summed over boxes 1..j such errors stay within about 2^-54 (1 + ln j)
//     of the exact total, so of every prefix total that the running
//     coefficients use, and a box where the profile is straight (residuals
//     exactly 0) needs no restart once the chunk has seen residuals. Where
//     a box fails (smooth profiles whose residuals are a tiny part of their
//     variation, a box of small values after large ones, a straight stretch
//     at the start of a chunk), a new run starts at that box with a chord
//     to the chunk's end and windows summed afresh; where that fails too,
//     the run starts with the box's own chord, and goes on from there by
//     slides, so that a straight stretch keeps the line that fits it
//     (chunk.h). A box costs O(1) but where it fails; a failing box costs
//     two windows of n+1 samples.
//
// Every box's sums are then rounded to doubles (relative error below
// 2^-53 beyond the bound), the totals over the boxes are compensated sums
// (totals.h), and the figures come from the totals with a handful of
// correctly rounded operations. So F_DFA is within about 1e-15 of its exact
// value, F2_DCCA within about 1e-15 of F_DFA1 F_DFA2 (|sxy| <= sqrt(sxx syy)
// box by box), the running coefficients and rho within about 1e-15, and the
// spread, a root-mean-square of the coefficients' deviations, likewise: two
// orders of magnitude inside the promised 1e-13.
//
// Both profiles are scaled by powers of two (exactly) so that their
// largest magnitude lies in [1/2, 1): nothing overflows or underflows in
// between, at any finite magnitude. Profiles with a value that is not
// finite cannot take this evaluation (fast_profiles_usable() says so): the
// caller evaluates them box by box, whose NaN and infinities then decide
// what the result files show.
//
// Speed. A scale has a multiple of four chunks of equal size, and four
// chunks go side by side in the four lanes of a SIMD vector (group.h); each
// lane does exactly what chunk_quotients() does for its chunk, the readable
// definition, and gives its bits. A lane whose box fails its bound is
// handed to the same scalar restart() and put back. A sample leaves the
// window with the deviation it entered with (kept in a ring for n < 1023).
//
// Other orders (poly_group.h). Detrending by a polynomial of order K = 0,
// 2, ..., 5, and order-1 scales outside what the lanes above take (n < 4
// or 4n > N, down to a single box), go through a generic evaluation into
// the same slots, with the same chunks, totals and running coefficients.
// Its chunks are cut into runs of about n boxes (n/2 for K >= 4), each with
// one reference per profile taken off error-free as above (a constant for
// K = 0) and, for K >= 2 where the profile is smooth, a polynomial through
// Chebyshev points of the run, evaluated in double-double. The windows
// hold the moments sum u^r Z (r = 0..K) about the run's middle sample, with
// sum Z^2 and sum Zx Zy; a box moves them to its centre by binomials and
// projects them on the polynomials orthogonal over its n+1 samples (the
// discrete Chebyshev ones, by their three-term recurrence), so that
// sxx = sum Z^2 - sum_m alpha_m^2 / h_m: O(K^2) per box. Its error bound,
// from the same kind of magnitude sums, passes as above (2^-52 of the box
// or of the chunk's earlier boxes); a box that fails starts a run of its
// own (the run's chord from there, then the box's own chord), and a box
// that fails that too is taken directly from its samples in two passes
// (projections, then residuals), exactly 0 where its samples lie on a
// polynomial of degree K.
//
// The chunks depend on n and N only (at least 32 where the scale has the
// boxes, so that the largest scales have groups for several threads); each
// is evaluated on its own, and the sums across chunks are added in chunk
// order, so the bits do not depend on the number of threads. A run keeps
// two scales in flight (pipeline.h), each through the stages of stages.h.
#pragma once

#include <cstdint>

#include "analysis/fast/scratch.h"
#include "analysis/scale.h"
#include "analysis/tasks.h"

// Finds the power-of-two scalings of the profiles X, Y of N values into s.
// False when a profile holds a value that is not finite: the profiles then
// cannot take the fast evaluation, and the caller uses scale_statistics()
// for every scale instead. Called once per pair of profiles.
bool fast_profiles_usable(const double *X, const double *Y, int32_t N, fast_scratch &s);

// The per-box quotients of scale n (sxx/n, syy/n, sxy/n into s.qxx, qyy,
// qxy at 1..M): `side_by_side` true evaluates four chunks of boxes at once
// in SIMD lanes, false one chunk after the other, the plain definition
// that the lanes follow bit for bit (scales of the generic evaluation,
// poly_group.h, have their lanes only). Calls fast_profiles_usable() first
// and returns what it returned; nothing is evaluated when that is false.
// For tests and benchmarks.
bool fast_box_quotients(const double *X, const double *Y, int32_t N, uint32_t n, fast_scratch &s,
                        bool side_by_side, int order = 1);

// The figures of scale n (order < n < N) under detrending order `order`
// (0 to 5) as the default evaluation gives them, but computed from sliding
// window sums in double-double arithmetic. Requires that
// fast_profiles_usable(X, Y, N, s) returned true for these profiles.
// running_rho[1..M] receives the running coefficients. The pool's threads
// share the work; the result does not depend on their number. `strict`
// holds every box to the error bound of its own value (scale_setup's
// prior_weight 0), as the fluctuation functions of order q need; the box
// quotients stay in s for them.
scale_result scale_statistics_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                   double *running_rho, fast_scratch &s, task_pool &pool,
                                   int order = 1, bool strict = false);

// The figures of scale_statistics_fast (not strict), bit for bit, but for
// the running coefficients and their spread, which are left out
// (rho_spread 0): the groups of boxes on the threads of `pool`, or one
// after the other on this thread when it is null.
scale_result scale_figures_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                fast_scratch &s, task_pool *pool, int order = 1);
