// The plain evaluation of one chunk of boxes: the definition.
#include "analysis/fast/chunk.h"

#include <algorithm>
#include <cmath>

namespace fast
{

run_frame<double> chord(const scale_setup &s, uint32_t b, uint32_t last)
{
    const uint32_t end = last + s.n;
    run_frame<double> f;
    f.cx = s.X[b] * s.sx;
    f.cy = s.Y[b] * s.sy;
    const double span = static_cast<double>(end - b);
    f.slx = (s.X[end] * s.sx - f.cx) / span;
    f.sly = (s.Y[end] * s.sy - f.cy) / span;
    return f;
}

sample<double> take(const scale_setup &s, const run_frame<double> &f, uint32_t first, uint32_t k)
{
    const double t = static_cast<double>(k - first);
    return {deviation(s.X[k] * s.sx, f.cx, f.slx, t), deviation(s.Y[k] * s.sy, f.cy, f.sly, t)};
}

namespace
{

// Starts a run at box b that may go on to box `last`: its reference lines,
// and the window of box b summed directly.
void start_run(const scale_setup &s, uint32_t b, uint32_t last, run_frame<double> &f,
               window<double> &w)
{
    f = chord(s, b, last);
    w = window<double>{};
    for (uint32_t k = b; k <= b + s.n; ++k)
        slide(w, take(s, f, b, k), static_cast<double>(k - b), true);
}

void store(fast_scratch &q, size_t at, const box_figures<double> &r)
{
    q.qxx[at] = r.qxx;
    q.qyy[at] = r.qyy;
    q.qxy[at] = r.qxy;
}

} // namespace

void restart(const scale_setup &s, uint32_t b, uint32_t last, const chunk_prior<double> &prior,
             fast_scratch &q, size_t at, run_frame<double> &f, window<double> &w, uint32_t &first)
{
    if (first != b) {
        first = b;
        start_run(s, b, last, f, w);
        const box_figures<double> r = box_sums(s, w, 0.0, prior);
        if (r.ok) {
            store(q, at, r);
            return;
        }
    }
    // The box's own chord; the run goes on from it by slides, so that a
    // stretch where the profile is (nearly) straight keeps this line.
    first = b;
    start_run(s, b, b, f, w);
    store(q, at, box_sums(s, w, 0.0, prior));
}

void add_to_prior(const scale_setup &s, chunk_prior<double> &prior, const fast_scratch &q,
                  size_t at)
{
    prior.xx = prior.xx + s.prior_weight * std::fabs(q.qxx[at]);
    prior.yy = prior.yy + s.prior_weight * std::fabs(q.qyy[at]);
    prior.place = prior.place + 1;
}

void chunk_quotients(const scale_setup &s, uint32_t c, fast_scratch &q)
{
    const uint32_t first = 1 + c * s.chunk;
    const uint32_t last = std::min(s.M, first + s.chunk - 1);
    run_frame<double> f;
    window<double> w;
    uint32_t run_first = first;
    start_run(s, first, last, f, w);
    chunk_prior<double> prior{0, 0, 1};
    for (uint32_t b = first;; ++b) {
        const box_figures<double> r = box_sums(s, w, static_cast<double>(b - run_first), prior);
        const size_t at = slot(s, c, b - first);
        if (r.ok)
            store(q, at, r);
        else
            restart(s, b, last, prior, q, at, f, w, run_first);
        add_to_prior(s, prior, q, at);
        if (b == last)
            break;
        slide(w, take(s, f, run_first, b), static_cast<double>(b - run_first), false);
        slide(w, take(s, f, run_first, b + s.n + 1), static_cast<double>(b + s.n + 1 - run_first),
              true);
    }
}

} // namespace fast
