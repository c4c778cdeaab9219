// Four chunks of the generic evaluation side by side. Each lane has a run
// of its own (its reference, its middle, its window), so that a lane whose
// box fails its bound can start a new run there, in scalar code, and be
// put back; every run ends where the regular runs of the chunk end, so the
// lanes start the next one together.
#include "analysis/fast/poly_group.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/fast/group.h"
#include "analysis/fast/poly_direct.h"
#include "analysis/fast/poly_reference.h"
#include "analysis/fast/poly_window.h"

namespace fast
{
namespace
{

// Lane l of a value of lane type T (one lane for double).
inline double &lane(double &v, int)
{
    return v;
}
inline double &lane(vd &v, int l)
{
    return v[l];
}
template <class T> constexpr int lane_count = sizeof(T) / sizeof(double);

// A run: its first box and middle sample (relative to the chunk's first
// box), its references, the rounding bound of its reference polynomials,
// and its window.
template <int K, class T> struct run_state {
    run_frame<T> f;
    T first, mid, inv_H;
    T rx[K + 1], ry[K + 1]; // reference polynomials in t = (j - mid) / H
    reference_error<T> ex, ey;
    poly_window<K, T> w;
};

void put(vd &d, int l, double v)
{
    d[l] = v;
}
void put(ddt<vd> &d, int l, const dd &v)
{
    d.hi[l] = v.hi;
    d.lo[l] = v.lo;
}
template <class A, class B, size_t S> void put(A (&d)[S], int l, const B (&v)[S])
{
    for (size_t i = 0; i < S; ++i)
        put(d[i], l, v[i]);
}

// Lane l of a lanes' run from a scalar one.
template <int K> void put_run(run_state<K, vd> &d, int l, const run_state<K, double> &v)
{
    put(d.f.cx, l, v.f.cx), put(d.f.cy, l, v.f.cy), put(d.f.slx, l, v.f.slx);
    put(d.f.sly, l, v.f.sly), put(d.first, l, v.first), put(d.mid, l, v.mid);
    put(d.inv_H, l, v.inv_H), put(d.rx, l, v.rx), put(d.ry, l, v.ry);
    put(d.ex.ea, l, v.ex.ea), put(d.ex.eq, l, v.ex.eq), put(d.ey.ea, l, v.ey.ea);
    put(d.ey.eq, l, v.ey.eq);
    put(d.w.wx, l, v.w.wx), put(d.w.wy, l, v.w.wy), put(d.w.qx, l, v.w.qx);
    put(d.w.qy, l, v.w.qy), put(d.w.qu, l, v.w.qu), put(d.w.mx, l, v.w.mx);
    put(d.w.my, l, v.w.my), put(d.w.mqx, l, v.w.mqx), put(d.w.mqy, l, v.w.mqy);
}

// The lanes' samples, scaled, side by side (sample j of every lane's chunk
// as one vector, for both profiles) while the chunks' spans are at most
// buffered_span samples; beyond, they are gathered from the profiles as
// they are needed. In the buffers of group.h, which the calling thread
// keeps and reuses.
constexpr uint32_t buffered_span = 1u << 16;

struct sample_buffers {
    std::vector<vd> &x, &y;
};

template <int K> class poly_lanes
{
  public:
    poly_lanes(const scale_setup &s, int64_t c0, fast_scratch &q)
        : s(s), pc(s.poly), q(q), at0(slot(s, static_cast<uint32_t>(c0), 0)),
          N(s.M + s.n), buf{fast::lane_buffer(false), fast::lane_buffer(true)}
    {
        for (int l = 0; l < lanes; ++l) {
            // a lane without a chunk goes along with the scale's last one
            const int64_t c = std::min(c0 + l, s.chunks - 1);
            active[l] = c0 + l < s.chunks;
            base[l] = 1 + static_cast<uint32_t>(c) * s.chunk;
            last[l] = std::min(s.M, base[l] + s.chunk - 1);
            steps = std::max(steps, last[l] - base[l] + 1);
        }
        const uint32_t span = steps + s.n;
        buffered = span <= buffered_span;
        if (buffered) {
            if (buf.x.size() < span) {
                buf.x.resize(span);
                buf.y.resize(span);
            }
            for (uint32_t j = 0; j < span; ++j)
                for (int l = 0; l < lanes; ++l) {
                    const uint32_t at = std::min(base[l] + j, N);
                    buf.x[j][l] = s.X[at] * s.sx;
                    buf.y[j][l] = s.Y[at] * s.sy;
                }
        }
    }

    void run()
    {
        prior = {vd{}, vd{}, vd{} + 1.0};
        const int all[lanes] = {0, 1, 2, 3};
        for (uint32_t i0 = 0; i0 < steps; i0 += pc.run) {
            const uint32_t i1 = std::min(steps, i0 + pc.run) - 1;
            begin_run<vd>(r, i0, i1 + s.n, false, all);
            for (uint32_t i = i0;; ++i) {
                const vd c = (static_cast<double>(i) - r.mid) + 0.5 * s.n;
                store_box(i, i1, poly_box_sums<K, vd>(pc, r.w, c, prior, r.ex, r.ey));
                if (i == i1)
                    break;
                slide<vd>(r, i, false, all);
                slide<vd>(r, i + s.n + 1, true, all);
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
    sample_buffers buf;
    bool buffered; // the samples of every lane from buf
    run_state<K, vd> r;
    bool reference_on = false; // whether a lane's run has a reference polynomial
    chunk_prior<vd> prior;

    // The scaled samples j of the lanes ls (one for T = double).
    template <class T> void values(uint32_t j, const int *ls, T &px, T &py) const
    {
        if constexpr (lane_count<T> == lanes) {
            if (buffered) {
                px = buf.x[j];
                py = buf.y[j];
                return;
            }
        }
        for (int k = 0; k < lane_count<T>; ++k) {
            const uint32_t at = std::min(base[ls[k]] + j, N);
            lane(px, k) = s.X[at] * s.sx;
            lane(py, k) = s.Y[at] * s.sy;
        }
    }

    template <class T> sample<T> sample_of(const run_state<K, T> &st, uint32_t j, const int *ls)
    {
        T px, py;
        values<T>(j, ls, px, py);
        const T jd = T{} + static_cast<double>(j);
        const T t = jd - st.first;
        sample<T> z{deviation(px, st.f.cx, st.f.slx, t), deviation(py, st.f.cy, st.f.sly, t)};
        if constexpr (K >= 2) {
            if (reference_on || lane_count<T> == 1) {
                const T tr = (jd - st.mid) * st.inv_H;
                z.zx = less(z.zx, reference_at<K, T>(st.rx, tr));
                z.zy = less(z.zy, reference_at<K, T>(st.ry, tr));
            }
        }
        return z;
    }

    template <class T> void slide(run_state<K, T> &st, uint32_t j, bool in, const int *ls)
    {
        const sample<T> z = sample_of<T>(st, j, ls);
        const T u = (T{} + static_cast<double>(j)) - st.mid;
        poly_slide<K, T>(st.w, z, powers_of<K, T>(u), in);
    }

    // A run of the lanes ls from box i0 to the sample jend: its chord (the
    // chord of box i0 alone where `own`), its reference polynomials (none
    // where `own`) and the window of box i0.
    template <class T>
    void begin_run(run_state<K, T> &st, uint32_t i0, uint32_t jend, bool own, const int *ls)
    {
        st.first = T{} + static_cast<double>(i0);
        st.mid = T{} + static_cast<double>(i0 + (jend - i0) / 2);
        const uint32_t cend = own ? i0 + s.n : jend;
        T px0, py0, px1, py1;
        values<T>(i0, ls, px0, py0);
        values<T>(cend, ls, px1, py1);
        st.f.cx = px0;
        st.f.cy = py0;
        st.f.slx = st.f.sly = T{};
        if (K >= 1) {
            const double span = cend - i0;
            st.f.slx = (px1 - px0) / span;
            st.f.sly = (py1 - py0) / span;
        }
        for (int m = 0; m <= K; ++m)
            st.rx[m] = st.ry[m] = T{};
        st.ex = st.ey = {T{}, T{}};
        st.inv_H = T{} + 1.0;
        if (K >= 2 && !own)
            fit_references<T>(st, i0, jend, ls);
        if constexpr (lane_count<T> == lanes)
            reference_on = false;
        for (int k = 0; k < lane_count<T>; ++k)
            reference_on = reference_on || lane(st.ex.eq, k) != 0 || lane(st.ey.eq, k) != 0;
        st.w = poly_window<K, T>{};
        for (uint32_t j = i0; j <= i0 + s.n; ++j)
            slide<T>(st, j, true, ls);
    }

    // The run's reference polynomials for its samples j0 .. jend.
    template <class T>
    void fit_references(run_state<K, T> &st, uint32_t j0, uint32_t jend, const int *ls)
    {
        reference_points p;
        if (!reference_points_of(K, j0, jend, p))
            return;
        const double mid = j0 + (jend - j0) / 2;
        int e;
        std::frexp(std::max(mid - j0, jend - mid), &e); // below 2^e
        const double inv_H = std::ldexp(1.0, -e);
        st.inv_H = T{} + inv_H;
        double tn[K + 1], tc[K + 2];
        T znx[K + 1], zny[K + 1], zcx[K + 2], zcy[K + 2];
        for (int i = 0; i <= K; ++i) {
            tn[i] = (p.node[i] - mid) * inv_H;
            chord_deviation<T>(st, p.node[i], ls, znx[i], zny[i]);
        }
        for (int i = 0; i <= K + 1; ++i) {
            tc[i] = (p.check[i] - mid) * inv_H;
            chord_deviation<T>(st, p.check[i], ls, zcx[i], zcy[i]);
        }
        for (int k = 0; k < lane_count<T>; ++k) {
            double a[2][K + 2];
            for (int i = 0; i <= K + 1; ++i) {
                a[0][i] = lane(zcx[i], k);
                a[1][i] = lane(zcy[i], k);
            }
            double nx[K + 1], ny[K + 1];
            for (int i = 0; i <= K; ++i) {
                nx[i] = lane(znx[i], k);
                ny[i] = lane(zny[i], k);
            }
            const reference_poly fx = fit_reference(K, tn, nx, tc, a[0]);
            const reference_poly fy = fit_reference(K, tn, ny, tc, a[1]);
            for (int m = 0; m <= K; ++m) {
                lane(st.rx[m], k) = fx.a[m];
                lane(st.ry[m], k) = fy.a[m];
            }
            lane(st.ex.ea, k) = std::ldexp(4 * fx.abs * fx.abs * s.L, -199);
            lane(st.ex.eq, k) = fx.abs > 0 ? 0x1p-199 : 0.0;
            lane(st.ey.ea, k) = std::ldexp(4 * fy.abs * fy.abs * s.L, -199);
            lane(st.ey.eq, k) = fy.abs > 0 ? 0x1p-199 : 0.0;
        }
    }

    // The deviations from the run's chords at sample j, rounded.
    template <class T>
    void chord_deviation(const run_state<K, T> &st, uint32_t j, const int *ls, T &zx, T &zy) const
    {
        T px, py;
        values<T>(j, ls, px, py);
        const T t = (T{} + static_cast<double>(j)) - st.first;
        zx = deviation(px, st.f.cx, st.f.slx, t).hi;
        zy = deviation(py, st.f.cy, st.f.sly, t).hi;
    }

    // Box i of every lane into its slot; a lane whose bound fails starts a
    // run of its own there. Lanes without a box i store into their own
    // unused slots. Then every lane's stored box added to its prior ones.
    void store_box(uint32_t i, uint32_t i1, const box_figures<vd> &b)
    {
        const size_t at = at0 + size_t{i} * lanes;
        std::memcpy(&q.qxx[at], &b.qxx, sizeof b.qxx);
        std::memcpy(&q.qyy[at], &b.qyy, sizeof b.qyy);
        std::memcpy(&q.qxy[at], &b.qxy, sizeof b.qxy);
        for (int l = 0; l < lanes; ++l)
            if (!b.ok[l] && active[l] && base[l] + i <= last[l])
                restart(l, i, i1, at + l);
        vd sxx, syy;
        std::memcpy(&sxx, &q.qxx[at], sizeof sxx);
        std::memcpy(&syy, &q.qyy[at], sizeof syy);
        prior.xx = prior.xx + s.prior_weight * magnitude(sxx);
        prior.yy = prior.yy + s.prior_weight * magnitude(syy);
        prior.place = prior.place + 1.0;
    }

    // Lane l's box i, which failed its bound: a new run from i to the
    // regular run's end where the lane's run began before i, kept where its
    // bound holds at i; otherwise a run from i on the box's own chord, whose
    // figures for i are kept where they hold their bound, or else box i
    // taken directly. The lane goes on with that run.
    void restart(int l, uint32_t i, uint32_t i1, size_t at)
    {
        const int one[1] = {l};
        const chunk_prior<double> pl{prior.xx[l], prior.yy[l], prior.place[l]};
        run_state<K, double> ls;
        box_figures<double> f;
        f.ok = false;
        if (r.first[l] != i) {
            begin_run<double>(ls, i, i1 + s.n, false, one);
            const double cl = (static_cast<double>(i) - ls.mid) + 0.5 * s.n;
            f = poly_box_sums<K, double>(pc, ls.w, cl, pl, ls.ex, ls.ey);
        }
        if (!f.ok) {
            begin_run<double>(ls, i, i1 + s.n, true, one);
            const double cl = (static_cast<double>(i) - ls.mid) + 0.5 * s.n;
            f = poly_box_sums<K, double>(pc, ls.w, cl, pl, ls.ex, ls.ey);
        }
        if (!f.ok) {
            const direct_quotients d = direct_box(s, base[l] + i);
            f.qxx = d.qxx, f.qyy = d.qyy, f.qxy = d.qxy;
        }
        q.qxx[at] = f.qxx;
        q.qyy[at] = f.qyy;
        q.qxy[at] = f.qxy;
        put_run<K>(r, l, ls);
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
