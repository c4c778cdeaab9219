// Fluctuation functions of order q over the boxes of one scale, from each
// box's value v_b = F^2_b (its residual sum over n; |F^2_xy,b| for the
// cross form):
//
//     F_q = { (1/M) sum_b v_b^(q/2) }^(1/q),    F_0 = exp{ (1/2M) sum_b ln v_b }.
//
// The sums are taken in the log domain, one base-2 logarithm per box (its
// integer part k_b kept apart), each block of boxes relative to its own
// largest (q > 0) or smallest (q < 0) k_b, so that no power overflows or
// underflows at any |q| <= 1000; blocks and runs are put together with
// exact power-of-two shifts and compensated sums. Given the v_b, F_q is
// within about 3e-16 (1 + 1/|q|) of its exact value; where the q of the
// list form an arithmetic progression of step h, whose powers come by
// products, within about 3e-16 (1 + 1/|q| + 1/h) (tests/q_moments_oracle.py
// checks 1e-13 down to |q| = 0.01, the smallest nonzero |q| taken). Only
// IEEE operations: the bits do not
// depend on the machine or the build.
//
// Boxes whose value is 0 (a stretch where the profile is a polynomial of
// the detrending order: constant data) count as 0 for q > 0 and are left
// out, with M reduced by their number, for q <= 0, where their power would
// be infinite. A box of +inf makes F_q infinite for q >= 0 and counts as a
// power of 0 for q < 0; a NaN box makes every F_q NaN. add() takes each
// value's magnitude, so the cross form's F^2_xy,b go in as they are.
// Runs of boxes are added in a fixed order (merge), so the result does not
// depend on how the boxes were shared among threads as long as the runs
// are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/q_kernel.h"

// The longest list of q values.
constexpr size_t max_q_values = 201;

// The sums of one series over a run of boxes, for every q of a list. With
// v_b = 2^k_b m_b, k_b an integer and m_b in [sqrt(1/2), sqrt(2)):
struct q_sums {
    // per q != 0: sum of v_b^(q/2) = (hi + lo) 2^shift
    std::vector<double> hi, lo;
    std::vector<int64_t> shift;
    // sum of log2 v_b over the positive finite v_b = log_exponents + log_hi + log_lo
    double log_hi = 0, log_lo = 0;
    int64_t log_exponents = 0;
    uint64_t boxes = 0;    // boxes added
    uint64_t zeros = 0;    // of them with v_b = 0
    uint64_t infinite = 0; // with v_b = +inf
    uint64_t invalid = 0;  // NaN
    // The factors of add(): 2^(q k/2) = factor 2^factor_shift per q for the
    // reference exponents k = factor_top (q > 0) and factor_bottom (q < 0).
    std::vector<double> factor;
    std::vector<int64_t> factor_shift;
    double factor_top = 0, factor_bottom = 0;
    bool factors = false;
};

class q_moments
{
  public:
    // For the values q (1 to max_q_values of them, each finite, 0 or with
    // 0.01 <= |q| <= 1000); std::invalid_argument otherwise.
    explicit q_moments(std::vector<double> q);

    const std::vector<double> &q() const
    {
        return q_;
    }

    // Sums of no box.
    q_sums empty() const;

    // Adds the boxes |v[0]|, |v[stride]|, ..., count of them, following those
    // already in s (in blocks of qkernel::block_boxes from v[0]).
    void add(q_sums &s, const double *v, size_t count, size_t stride = 1) const;

    // s followed by t: s receives t's boxes after its own.
    void merge(q_sums &s, const q_sums &t) const;

    // F_q for every q into out[0 .. q().size()), each multiplied by
    // `unscale` (a power of two that undoes a scaling of the profiles; 1
    // for none). F_q of no box, and for q <= 0 of no positive box, is 0.
    void finish(const q_sums &s, double unscale, double *out) const;

  private:
    // The block's sums (with their own references) after those of s.
    void take_block(q_sums &s, const qkernel::block_sums &b) const;

    std::vector<double> q_;
    std::vector<qkernel::chain> chains_;
};
