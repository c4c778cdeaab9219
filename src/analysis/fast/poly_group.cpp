// Four chunks of the generic evaluation side by side.
#include "analysis/fast/poly_group.h"

#include <algorithm>
#include <cstring>

#include "analysis/fast/poly_direct.h"
#include "analysis/fast/poly_window.h"

namespace fast
{
namespace
{

template <int K> class poly_lanes
{
  public:
    poly_lanes(const scale_setup &s, int64_t c0, fast_scratch &q)
        : s(s), pc(s.poly), q(q), at0(slot(s, static_cast<uint32_t>(c0), 0)), N(s.M + s.n)
    {
        for (int l = 0; l < lanes; ++l) {
            // a lane without a chunk goes along with the scale's last one
            const int64_t c = std::min(c0 + l, s.chunks - 1);
            active[l] = c0 + l < s.chunks;
            base[l] = 1 + static_cast<uint32_t>(c) * s.chunk;
            last[l] = std::min(s.M, base[l] + s.chunk - 1);
            steps = std::max(steps, last[l] - base[l] + 1);
        }
    }

    void run()
    {
        chunk_prior<vd> prior{vd{}, vd{}, vd{} + 1.0};
        for (uint32_t i0 = 0; i0 < steps; i0 += pc.run) {
            const uint32_t i1 = std::min(steps, i0 + pc.run) - 1;
            start_run(i0, i1);
            for (uint32_t i = i0;; ++i) {
                const double c = (static_cast<double>(i) - mid) + 0.5 * s.n;
                store_box(prior, i, poly_box_sums<K, vd>(pc, w, c, prior));
                if (i == i1)
                    break;
                slide(i, false);
                slide(i + s.n + 1, true);
            }
        }
    }

  private:
    const scale_setup &s;
    const poly_constants &pc;
    fast_scratch &q;
    size_t at0; // slot of box 0 of lane 0
    uint32_t N;
    bool active[lanes];
    uint32_t base[lanes]; // sample j of lane l is min(base[l] + j, N)
    uint32_t last[lanes]; // the lane's chunk ends at this box
    uint32_t steps = 0;   // boxes of the longest lane
    // the current run: its first box, middle sample, references, window
    uint32_t first = 0;
    double mid = 0;
    run_frame<vd> f;
    poly_window<K, vd> w;

    uint32_t index(int l, uint32_t j) const
    {
        return std::min(base[l] + j, N);
    }

    void start_run(uint32_t i0, uint32_t i1)
    {
        first = i0;
        mid = i0 + (i1 + s.n - i0) / 2;
        const double span = static_cast<double>(i1 + s.n - i0);
        for (int l = 0; l < lanes; ++l) {
            f.cx[l] = s.X[index(l, i0)] * s.sx;
            f.cy[l] = s.Y[index(l, i0)] * s.sy;
            f.slx[l] = K == 0 ? 0.0 : (s.X[index(l, i1 + s.n)] * s.sx - f.cx[l]) / span;
            f.sly[l] = K == 0 ? 0.0 : (s.Y[index(l, i1 + s.n)] * s.sy - f.cy[l]) / span;
        }
        w = poly_window<K, vd>{};
        for (uint32_t j = i0; j <= i0 + s.n; ++j)
            slide(j, true);
    }

    // Sample j of every lane into the window or out of it.
    void slide(uint32_t j, bool in)
    {
        vd px, py;
        for (int l = 0; l < lanes; ++l) {
            px[l] = s.X[index(l, j)] * s.sx;
            py[l] = s.Y[index(l, j)] * s.sy;
        }
        const vd t = vd{} + static_cast<double>(j - first);
        const sample<vd> z{deviation(px, f.cx, f.slx, t), deviation(py, f.cy, f.sly, t)};
        poly_slide<K, vd>(w, z, powers_of<K>(static_cast<double>(j) - mid), in);
    }

    // Box i of every lane into its slot; a lane whose bound fails takes
    // its box directly. Lanes without a box i store into their own unused
    // slots. Then every lane's stored box added to its prior ones.
    void store_box(chunk_prior<vd> &prior, uint32_t i, const box_figures<vd> &b)
    {
        const size_t at = at0 + size_t{i} * lanes;
        std::memcpy(&q.qxx[at], &b.qxx, sizeof b.qxx);
        std::memcpy(&q.qyy[at], &b.qyy, sizeof b.qyy);
        std::memcpy(&q.qxy[at], &b.qxy, sizeof b.qxy);
        for (int l = 0; l < lanes; ++l) {
            if (b.ok[l] || !active[l] || base[l] + i > last[l])
                continue;
            const direct_quotients d = direct_box(s, base[l] + i);
            q.qxx[at + l] = d.qxx;
            q.qyy[at + l] = d.qyy;
            q.qxy[at + l] = d.qxy;
        }
        vd sxx, syy;
        std::memcpy(&sxx, &q.qxx[at], sizeof sxx);
        std::memcpy(&syy, &q.qyy[at], sizeof syy);
        prior.xx = prior.xx + magnitude(sxx);
        prior.yy = prior.yy + magnitude(syy);
        prior.place = prior.place + 1.0;
    }
};

} // namespace

void poly_group_quotients(const scale_setup &s, int64_t c0, fast_scratch &q)
{
    switch (s.poly.K) {
    case 0:
        poly_lanes<0>(s, c0, q).run();
        break;
    case 1:
        poly_lanes<1>(s, c0, q).run();
        break;
    case 2:
        poly_lanes<2>(s, c0, q).run();
        break;
    case 3:
        poly_lanes<3>(s, c0, q).run();
        break;
    case 4:
        poly_lanes<4>(s, c0, q).run();
        break;
    default:
        poly_lanes<5>(s, c0, q).run();
        break;
    }
}

} // namespace fast
