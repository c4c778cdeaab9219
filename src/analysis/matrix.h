// Many series at once: the figures of a list of pairs of them, each pair's
// exactly as the analysis of that pair alone gives them, with the work
// that pairs share done once. Under the default evaluation a pair's
// figures are the bits of scale_workspace's default evaluation, and under
// the fast one the bits of its fast evaluation; neither depends on the
// threads, on the other pairs of the list or on how the list is cut.
//
// Consecutive pairs of the list go together, tile_pairs at a time: the
// default evaluation fits each of their series' boxes once for the whole
// tile and takes each pair's cross sums from those fits. A list that keeps
// pairs of few series together (blocks of rows against blocks of columns)
// shares the most.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/tasks.h"

// One pair (i, j) of the series: i is x, j is y.
struct pair_index {
    uint32_t i, j;
};

// A pair's figures at one scale, as the pair analysis reports them.
struct pair_figures {
    double f_dfa1;  // of series i
    double f_dfa2;  // of series j
    double f2_dcca; // of the pair
    double rho;     // f2_dcca / (f_dfa1 f_dfa2), in the pair analysis's arithmetic
};

// Pairs that share a task and, under the default evaluation, their fits.
constexpr size_t tile_pairs = 64;

// The figures of `pairs` at every scale of `scales` (each from
// smallest_scale(order) to N - 1) of the profiles profiles[0..K-1], each of N
// values (1-based, as build_profile gives them), detrended by polynomials
// of order `order`: out[s * pairs.size() + p] for scale s and pair p.
// Under `fast` every profile must hold finite values only
// (std::invalid_argument otherwise); the caller says which series do not.
// The pool's threads share the work; on the calling thread, a few times a
// second, go_on() is asked whether to go on (false stops the run: the
// threads finish the task in hand and matrix_pairs returns false, the
// figures then incomplete), and `done` grows by scale_work(N, n, fast)
// for each pair and scale n done. Memory beyond `out`: O(N) per thread;
// the fast evaluation's scratches (about 24 N bytes each) stay within
// side_by_side_bytes: for longer series one pair at a time takes all the
// threads (the same bits).
bool matrix_pairs(const std::vector<const double *> &profiles, int32_t N,
                  const std::vector<pair_index> &pairs, const std::vector<uint32_t> &scales,
                  int order, bool fast, task_pool &pool, pair_figures *out,
                  std::atomic<uint64_t> *done, const std::function<bool()> &go_on,
                  double side_by_side_bytes = 512.0 * 1024 * 1024);

// The pairs of a matrix of K series in the order that shares the most: the
// upper triangle i <= j, the diagonal included, cut into blocks of rows
// against blocks of columns, block after block.
std::vector<pair_index> matrix_pair_order(uint32_t K);
