// The fluctuation functions of order q of one scale, for the two series and
// their cross form: the sums of q_moments.h over runs of boxes of the three
// per-box quotients (sxx/n, syy/n and |sxy|/n), put together run after run
// in a fixed order, and the figures from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/q_moments.h"
#include "analysis/scale.h"

// F_q(n) of one scale for every q of the list, in its order: of the first
// series, of the second and the cross form.
struct q_figures {
    std::vector<double> f1, f2, fxy;
    // boxes whose value is 0, of each: left out of F_q for q <= 0
    uint64_t zeros1 = 0, zeros2 = 0, zerosxy = 0;
};

// The sums of one run of boxes of the three quotients.
struct q_run {
    q_sums x, y, xy;
};

// Sums of no box.
q_run q_run_empty(const q_moments &qm);

// Adds boxes i = 0 .. count-1 with quotients qxx[i stride], qyy[i stride]
// and qxy[i stride] (the cross form by its magnitude) after those in r.
void q_run_add(const q_moments &qm, q_run &r, const double *qxx, const double *qyy,
               const double *qxy, size_t count, size_t stride);

// r followed by t.
void q_run_merge(const q_moments &qm, q_run &r, const q_run &t);

// The figures of scale `plain` from the sums of all its boxes: each F_q
// multiplied by its unscale factor (1 for unscaled quotients). Where q is
// 2, the two series take the bits of plain.f_dfa1 and plain.f_dfa2.
q_figures q_run_finish(const q_moments &qm, const q_run &r, double unscale_x, double unscale_y,
                       double unscale_xy, const scale_result &plain);
