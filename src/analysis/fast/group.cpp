// Four chunks side by side. A lane whose box fails its bound is handed to
// the scalar restart() and put back, its earlier boxes' sums side by side
// with the others'; a lane whose chunk is shorter (the
// scale's last) or missing goes on with boxes that are not stored. A sample
// leaves the window with the deviation it entered with, kept in a ring
// while n + 2 <= cached_span, unless its lane's run changed since.
#include "analysis/fast/group.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/fast/chunk.h"
#include "analysis/fast/totals.h"
#include "analysis/fast/window.h"

namespace fast
{
namespace
{

// The samples of the lanes, scaled, side by side: sample j of every lane's
// chunk as one vector, for both profiles, while the chunks' spans are at
// most buffered_span samples (beyond, the samples are gathered from the
// profiles as they are needed); and the ring of deviations. Kept per
// thread and reused.
constexpr uint32_t buffered_span = 1u << 16;
constexpr uint32_t cached_span = 1024;

struct lane_samples {
    std::vector<vd> x, y;
    std::vector<sample<vd>> ring; // sample j at j mod size
};

void put_window(window<vd> &w, int l, const window<double> &x)
{
    w.x0.hi[l] = x.x0.hi, w.x0.lo[l] = x.x0.lo;
    w.xq.hi[l] = x.xq.hi, w.xq.lo[l] = x.xq.lo;
    w.x2.hi[l] = x.x2.hi, w.x2.lo[l] = x.x2.lo;
    w.y0.hi[l] = x.y0.hi, w.y0.lo[l] = x.y0.lo;
    w.yq.hi[l] = x.yq.hi, w.yq.lo[l] = x.yq.lo;
    w.y2.hi[l] = x.y2.hi, w.y2.lo[l] = x.y2.lo;
    w.u.hi[l] = x.u.hi, w.u.lo[l] = x.u.lo;
    w.m0x[l] = x.m0x, w.mqx[l] = x.mqx, w.m2x[l] = x.m2x;
    w.m0y[l] = x.m0y, w.mqy[l] = x.mqy, w.m2y[l] = x.m2y;
}

window<double> get_window(const window<vd> &w, int l)
{
    window<double> x;
    x.x0 = {w.x0.hi[l], w.x0.lo[l]};
    x.xq = {w.xq.hi[l], w.xq.lo[l]};
    x.x2 = {w.x2.hi[l], w.x2.lo[l]};
    x.y0 = {w.y0.hi[l], w.y0.lo[l]};
    x.yq = {w.yq.hi[l], w.yq.lo[l]};
    x.y2 = {w.y2.hi[l], w.y2.lo[l]};
    x.u = {w.u.hi[l], w.u.lo[l]};
    x.m0x = w.m0x[l], x.mqx = w.mqx[l], x.m2x = w.m2x[l];
    x.m0y = w.m0y[l], x.mqy = w.mqy[l], x.m2y = w.m2y[l];
    return x;
}

void put_frame(run_frame<vd> &f, int l, const run_frame<double> &x)
{
    f.cx[l] = x.cx, f.cy[l] = x.cy, f.slx[l] = x.slx, f.sly[l] = x.sly;
}

run_frame<double> get_frame(const run_frame<vd> &f, int l)
{
    return {f.cx[l], f.cy[l], f.slx[l], f.sly[l]};
}

// What changes from box to box: every lane's run, window and run index,
// and what its chunk's earlier boxes gave.
struct lane_runs {
    run_frame<vd> f;
    window<vd> w;
    vd t0; // run index of each lane's current box
    chunk_prior<vd> prior;
    chunk_lane_sums sums; // of the stored boxes, in box order
};

// One group of chunks, lane l holding chunk c0 + l.
class lane_group
{
  public:
    lane_group(const scale_setup &s, int64_t c0, fast_scratch &q, lane_samples &buf)
        : s(s), q(q), buf(buf), c0(c0), at0(slot(s, static_cast<uint32_t>(c0), 0))
    {
        for (int l = 0; l < lanes; ++l) {
            // a lane without a chunk goes along with the scale's last one
            const int64_t c = std::min(c0 + l, s.chunks - 1);
            active[l] = c0 + l < s.chunks;
            base[l] = first[l] = 1 + static_cast<uint32_t>(c) * s.chunk;
            last[l] = std::min(s.M, first[l] + s.chunk - 1);
            steps = std::max(steps, last[l] - first[l] + 1);
        }
        const uint32_t span = steps + s.n + 1;
        buffered = span <= buffered_span;
        if (buffered)
            load_samples(span);
        cached = s.n + 2 <= cached_span;
        if (cached) {
            uint32_t size = 1;
            while (size < s.n + 2)
                size *= 2;
            ring_mask = size - 1;
            if (buf.ring.size() < size)
                buf.ring.resize(size);
        }
    }

    // Every lane through its chunk; the chunks' sums of their boxes, added
    // as each box is stored (while it is still at hand), into q.
    void run()
    {
        lane_runs r;
        first_windows(r);
        for (uint32_t i = 0;; ++i) {
            store_box(r, i, box_sums(s, r.w, r.t0, r.prior));
            if (i + 1 == steps)
                break;
            slide_lanes(r, i);
        }
        put_chunk_sums(s, q, c0 / lanes, r.sums);
    }

  private:
    const scale_setup &s;
    fast_scratch &q;
    lane_samples &buf;
    int64_t c0;            // the chunk of lane 0, a multiple of lanes
    size_t at0;            // slot of box 0 of lane 0
    bool active[lanes];    // whether the lane has a chunk
    uint32_t base[lanes];  // sample j of lane l is min(base[l] + j, N)
    uint32_t first[lanes]; // run start of each lane
    uint32_t last[lanes];  // the lane's chunk ends here
    uint32_t steps = 0;    // boxes of the longest lane
    bool buffered;         // the samples from buf.x, buf.y
    bool cached;           // the leaving deviations from buf.ring
    uint32_t ring_mask = 0;

    void load_samples(uint32_t span)
    {
        if (buf.x.size() < span) {
            buf.x.resize(span);
            buf.y.resize(span);
        }
        const uint32_t N = s.M + s.n;
        for (uint32_t j = 0; j < span; ++j)
            for (int l = 0; l < lanes; ++l) {
                const uint32_t k = std::min(base[l] + j, N);
                buf.x[j][l] = s.X[k] * s.sx;
                buf.y[j][l] = s.Y[k] * s.sy;
            }
    }

    // Sample j of every lane, relative to the lanes' runs at run index t.
    sample<vd> sample_at(const run_frame<vd> &f, uint32_t j, vd t) const
    {
        vd px, py;
        if (buffered) {
            px = buf.x[j];
            py = buf.y[j];
        } else {
            const uint32_t N = s.M + s.n;
            for (int l = 0; l < lanes; ++l) {
                const uint32_t k = std::min(base[l] + j, N);
                px[l] = s.X[k] * s.sx;
                py[l] = s.Y[k] * s.sy;
            }
        }
        return {deviation(px, f.cx, f.slx, t), deviation(py, f.cy, f.sly, t)};
    }

    // Every lane's frame and first window, as the plain evaluation starts
    // its chunk.
    void first_windows(lane_runs &r)
    {
        for (int l = 0; l < lanes; ++l)
            put_frame(r.f, l, chord(s, first[l], last[l]));
        r.w = window<vd>{};
        for (uint32_t j = 0; j <= s.n; ++j) {
            const vd t = vd{} + static_cast<double>(j);
            const sample<vd> z = sample_at(r.f, j, t);
            if (cached)
                buf.ring[j & ring_mask] = z;
            slide(r.w, z, t, true);
        }
        r.t0 = vd{};
        r.prior = {vd{}, vd{}, vd{} + 1.0};
    }

    // Box i of every lane into its slot: all four at once when every lane
    // with a box i holds its bound, otherwise lane by lane, with restart()
    // for the lanes that fail. Lanes without a box i (past the end of their
    // chunk, or without a chunk) store into their own unused slots, which
    // nothing reads. Then every lane's stored box added to its prior ones.
    void store_box(lane_runs &r, uint32_t i, const box_figures<vd> &b)
    {
        int ok = 0, idle = 0;
        for (int l = 0; l < lanes; ++l) {
            ok |= (b.ok[l] != 0) << l;
            idle |= (!active[l] || base[l] + i > last[l]) << l;
        }
        const size_t at = at0 + size_t{i} * lanes;
        if ((ok | idle) == (1 << lanes) - 1) {
            std::memcpy(&q.qxx[at], &b.qxx, sizeof b.qxx);
            std::memcpy(&q.qyy[at], &b.qyy, sizeof b.qyy);
            std::memcpy(&q.qxy[at], &b.qxy, sizeof b.qxy);
            r.prior.xx = r.prior.xx + s.prior_weight * magnitude(b.qxx);
            r.prior.yy = r.prior.yy + s.prior_weight * magnitude(b.qyy);
            r.prior.place = r.prior.place + 1.0;
            add_to_sums(r, idle, b.qxy, b.qxx, b.qyy);
            return;
        }
        for (int l = 0; l < lanes; ++l) {
            if (idle >> l & 1)
                continue;
            if (ok >> l & 1) {
                q.qxx[at + l] = b.qxx[l];
                q.qyy[at + l] = b.qyy[l];
                q.qxy[at + l] = b.qxy[l];
            } else {
                restart_lane(r, l, i, at + l);
            }
        }
        vd sxx, syy, sxy;
        std::memcpy(&sxx, &q.qxx[at], sizeof sxx);
        std::memcpy(&syy, &q.qyy[at], sizeof syy);
        std::memcpy(&sxy, &q.qxy[at], sizeof sxy);
        r.prior.xx = r.prior.xx + s.prior_weight * magnitude(sxx);
        r.prior.yy = r.prior.yy + s.prior_weight * magnitude(syy);
        r.prior.place = r.prior.place + 1.0;
        add_to_sums(r, idle, sxy, sxx, syy);
    }

    // Box i of every lane into its chunk's sums, 0 for the lanes in `idle`.
    static void add_to_sums(lane_runs &r, int idle, vd qxy, vd qxx, vd qyy)
    {
        if (idle != 0)
            for (int l = 0; l < lanes; ++l)
                if (idle >> l & 1)
                    qxy[l] = qxx[l] = qyy[l] = 0.0;
        r.sums.add(qxy, qxx, qyy);
    }

    // Lane l's box i through the scalar restart(), its run put back.
    void restart_lane(lane_runs &r, int l, uint32_t i, size_t at)
    {
        const uint32_t b = base[l] + i;
        run_frame<double> fl = get_frame(r.f, l);
        window<double> wl = get_window(r.w, l);
        const chunk_prior<double> pl{r.prior.xx[l], r.prior.yy[l], r.prior.place[l]};
        restart(s, b, last[l], pl, q, at, fl, wl, first[l]);
        put_frame(r.f, l, fl);
        put_window(r.w, l, wl);
        if (cached && b < last[l])
            recache(fl, l, i);
        r.t0[l] = static_cast<double>(b) - static_cast<double>(first[l]);
    }

    // Lane l's cached samples j .. j+n, anew from its current run fl.
    void recache(const run_frame<double> &fl, int l, uint32_t j)
    {
        for (uint32_t k = j; k <= j + s.n; ++k) {
            const sample<double> z = take(s, fl, first[l], base[l] + k);
            sample<vd> &e = buf.ring[k & ring_mask];
            e.zx.hi[l] = z.zx.hi, e.zx.lo[l] = z.zx.lo;
            e.zy.hi[l] = z.zy.hi, e.zy.lo[l] = z.zy.lo;
        }
    }

    // Every lane from box i to box i+1.
    void slide_lanes(lane_runs &r, uint32_t i)
    {
        const vd reach = vd{} + (static_cast<double>(s.n) + 1);
        const sample<vd> z_in = sample_at(r.f, i + s.n + 1, r.t0 + reach);
        slide(r.w, cached ? buf.ring[i & ring_mask] : sample_at(r.f, i, r.t0), r.t0, false);
        if (cached)
            buf.ring[(i + s.n + 1) & ring_mask] = z_in;
        slide(r.w, z_in, r.t0 + reach, true);
        r.t0 = r.t0 + 1.0;
    }
};

} // namespace

namespace
{

lane_samples &thread_samples()
{
    static thread_local lane_samples buf;
    return buf;
}

} // namespace

void group_quotients(const scale_setup &s, int64_t c0, fast_scratch &q)
{
    lane_group(s, c0, q, thread_samples()).run();
}

std::vector<vd> &lane_buffer(bool y)
{
    lane_samples &buf = thread_samples();
    return y ? buf.y : buf.x;
}

void reserve_lane_memory()
{
    lane_samples &buf = thread_samples();
    buf.x.reserve(buffered_span);
    buf.y.reserve(buffered_span);
    buf.ring.reserve(cached_span);
}

} // namespace fast
