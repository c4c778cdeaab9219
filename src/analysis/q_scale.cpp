// The fluctuation functions of order q of one scale.
#include "analysis/q_scale.h"

#include <cmath>

// Carries three independent sums, one per quotient, through the same steps of empty, add, merge
// and finish, all with the one q_moments whose list of q sizes them.
q_run q_run_empty(const q_moments &qm)
{
    return {qm.empty(), qm.empty(), qm.empty()};
}

void q_run_add(const q_moments &qm, q_run &r, const double *qxx, const double *qyy,
               const double *qxy, size_t count, size_t stride)
{
    qm.add(r.x, qxx, count, stride);
    qm.add(r.y, qyy, count, stride);
    qm.add(r.xy, qxy, count, stride); // by magnitude
}

void q_run_merge(const q_moments &qm, q_run &r, const q_run &t)
{
    qm.merge(r.x, t.x);
    qm.merge(r.y, t.y);
    qm.merge(r.xy, t.xy);
}

q_figures q_run_finish(const q_moments &qm, const q_run &r, double unscale_x, double unscale_y,
                       double unscale_xy, const scale_result &plain)
{
    const size_t count = qm.q().size();
    // The zero counts are filled by position, so their order here must follow the members of
    // q_figures.
    q_figures f{std::vector<double>(count),
                std::vector<double>(count),
                std::vector<double>(count),
                r.x.zeros,
                r.y.zeros,
                r.xy.zeros};
    qm.finish(r.x, unscale_x, f.f1.data());
    qm.finish(r.y, unscale_y, f.f2.data());
    qm.finish(r.xy, unscale_xy, f.fxy.data());
    for (size_t i = 0; i < count; ++i) {
        // The plain values go in as they are, without an unscale factor. fxy keeps its own sum: it
        // is built from magnitudes, while plain.f2_dcca adds signed quotients.
        if (qm.q()[i] == 2) {
            f.f1[i] = plain.f_dfa1;
            f.f2[i] = plain.f_dfa2;
        }
    }
    return f;
}
