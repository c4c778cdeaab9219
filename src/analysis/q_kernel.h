// The sums of the powers v_b^(q/2) over one block of boxes, each q's sum
// relative to the block's own reference (q_moments.h puts the blocks
// together). A box's power is 2^((q/2) log2 v_b); the logarithm is taken
// once per box, as k_b + r_b with k_b = round(log2 v_b), and the powers of
// the q of one chain, an arithmetic progression away from 0, come from two
// powers per box by repeated multiplication.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qkernel
{

// The most values of q; the boxes of one block.
constexpr size_t max_q = 201;
constexpr size_t block_boxes = 1024;

// q values taken together: q_j = q_0 + j step + e_j, for j below count,
// all of one sign, |q_j| growing with j, |e_j| <= 2^-40 (the roundings of
// a list such as -5, -4.9, ..., 5). c0 = q_0/2, dc = step/2; index[j] is
// q_j's place in the list; the power of q_j is that of q_0 + j step times
// 2^(e_j d/2) = 1 + delta[j] d, where d is the box's logarithm (the rest
// below 2^-60).
constexpr int chain_max = 16;
struct chain {
    double c0 = 0, dc = 0;
    int sign = 1;
    int count = 0;
    uint32_t index[chain_max] = {};
    int mirror = -1; // the chain of the opposite q, where there is one
    double delta[chain_max] = {};
    bool corrected = false; // some delta[j] is not 0
};

// The chains of a list of q values: every nonzero q in exactly one chain.
std::vector<chain> make_chains(const std::vector<double> &q);

// One block's sums. For q > 0 the sum over the boxes of 2^((q/2)(log2 v_b -
// top)), for q < 0 the same with bottom: top and bottom are the largest and
// smallest k_b of the positive finite boxes, so that the largest power of
// q is within 2^(|q|/4) of 1. Where no power can overflow, the q < 0 are
// taken relative to top instead (ref_neg), the powers of a chain with a
// mirror then the reciprocals of those of the opposite q. The logarithms'
// sum is log_exponents + log_hi + log_lo over the positive finite boxes.
struct block_sums {
    double hi[max_q], lo[max_q];
    double top, bottom, ref_neg;
    double log_hi, log_lo, log_exponents;
    uint64_t positive, zeros, infinite, invalid;
};

// The sums of |v[0]|, |v[stride]|, ..., count (<= block_boxes) of them, into
// out (hi and lo only for the q of the chains, and only where some box is
// positive and finite).
void sum_block(const std::vector<chain> &chains, const double *v, size_t count, size_t stride,
               block_sums &out);

} // namespace qkernel
