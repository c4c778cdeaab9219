// Many pairs of series: tasks of a tile of pairs at one scale on the
// pool's threads.
#include "analysis/matrix.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "analysis/evaluate.h"
#include "analysis/fast/fast.h"
#include "analysis/fast/scratch.h"
#include "analysis/matrix_boxes.h"

namespace
{

// A tile: pairs first..last-1 of the list, the distinct series they use,
// and the pairs as places in that list of series.
struct tile {
    size_t first, last;
    std::vector<uint32_t> series;
    std::vector<tile_pair> local;
};

// At most this many series in a tile: its fits of 4 boxes stay in cache.
constexpr size_t tile_series = 16;

std::vector<tile> cut_tiles(const std::vector<pair_index> &pairs)
{
    std::vector<tile> tiles;
    size_t p = 0;
    while (p < pairs.size()) {
        tile t{p, p, {}, {}};
        while (t.last < pairs.size() && t.last - t.first < tile_pairs) {
            std::vector<uint32_t> with = t.series;
            for (const uint32_t s : {pairs[t.last].i, pairs[t.last].j})
                if (std::find(with.begin(), with.end(), s) == with.end())
                    with.push_back(s);
            if (with.size() > tile_series)
                break;
            t.series = std::move(with);
            ++t.last;
        }
        const auto place = [&](uint32_t u) {
            return static_cast<uint32_t>(std::find(t.series.begin(), t.series.end(), u) -
                                         t.series.begin());
        };
        for (size_t q = t.first; q < t.last; ++q)
            t.local.push_back({place(pairs[q].i), place(pairs[q].j)});
        p = t.last;
        tiles.push_back(std::move(t));
    }
    return tiles;
}

// One run of matrix_pairs: its tiles, and the task (tile, scale) that a
// worker w evaluates with its own working memory.
struct matrix_run {
    const std::vector<const double *> &profiles;
    int32_t N;
    const std::vector<pair_index> &pairs;
    const std::vector<uint32_t> &scales;
    int order;
    bool fast;
    pair_figures *out;
    std::atomic<uint64_t> *done;
    std::vector<tile> tiles;
    std::vector<double> scaling; // of each profile, for the fast evaluation
    std::atomic<int64_t> next{0}, finished{0};
    std::atomic<bool> stop{false};

    int64_t tasks() const
    {
        return static_cast<int64_t>(tiles.size() * scales.size());
    }

    // Task k on this thread, or with `pool` for the groups of its pairs.
    void task(int64_t k, std::optional<fast_scratch> &scratch, task_pool *pool = nullptr)
    {
        // scale by scale. A scale of the default evaluation costs about
        // M (n + 1) a pair, so the largest go first and the small ones
        // fill the threads at the end; the fast one's cost about M each.
        const size_t at = static_cast<size_t>(k) / tiles.size();
        const size_t s = fast ? at : scales.size() - 1 - at;
        const tile &t = tiles[static_cast<size_t>(k) % tiles.size()];
        const uint32_t n = scales[s];
        pair_figures *row = out + s * pairs.size();
        if (fast) {
            if (!scratch)
                scratch.emplace(N);
            for (size_t p = t.first; p < t.last; ++p) {
                scratch->sx = scaling[pairs[p].i];
                scratch->sy = scaling[pairs[p].j];
                const scale_result r = scale_figures_fast(
                    profiles[pairs[p].i], profiles[pairs[p].j], N, n, *scratch, pool, order);
                row[p] = {r.f_dfa1, r.f_dfa2, r.f2_dcca, r.rho};
            }
        } else {
            std::vector<const double *> P;
            for (const uint32_t u : t.series)
                P.push_back(profiles[u]);
            tile_figures(P, N, n, order, t.local, row + t.first);
        }
        if (done)
            done->fetch_add(uint64_t{t.last - t.first} * scale_work(N, n, fast),
                            std::memory_order_relaxed);
    }

    // Takes tasks until there are none or the run stops.
    void work()
    {
        std::optional<fast_scratch> scratch;
        try {
            for (int64_t k; !stop.load(std::memory_order_relaxed) && (k = next++) < tasks();) {
                task(k, scratch);
                finished.fetch_add(1, std::memory_order_release);
            }
        } catch (...) {
            stop = true;
            throw;
        }
    }
};

} // namespace

std::vector<pair_index> matrix_pair_order(uint32_t K)
{
    constexpr uint32_t block = 8; // 8 x 8 pairs: tile_pairs, of 16 series
    std::vector<pair_index> order;
    for (uint32_t r = 0; r < K; r += block)
        for (uint32_t c = r; c < K; c += block)
            for (uint32_t i = r; i < std::min(K, r + block); ++i)
                for (uint32_t j = std::max(i, c); j < std::min(K, c + block); ++j)
                    order.push_back({i, j});
    return order;
}

bool matrix_pairs(const std::vector<const double *> &profiles, int32_t N,
                  const std::vector<pair_index> &pairs, const std::vector<uint32_t> &scales,
                  int order, bool fast, task_pool &pool, pair_figures *out,
                  std::atomic<uint64_t> *done, const std::function<bool()> &go_on,
                  double side_by_side_bytes)
{
    matrix_run run{profiles, N, pairs, scales, order, fast, out, done, cut_tiles(pairs), {}};
    if (fast) {
        fast_scratch probe(1);
        for (const double *P : profiles) {
            if (!fast_profiles_usable(P, P, N, probe))
                throw std::invalid_argument("a profile holds a value that is not finite");
            run.scaling.push_back(probe.sx);
        }
    }
    const bool one_at_a_time =
        fast && pool.workers() * 24.0 * N > side_by_side_bytes && pool.workers() > 0;
    if (pool.workers() == 0 || one_at_a_time) {
        std::optional<fast_scratch> scratch;
        for (int64_t k = 0; k < run.tasks(); ++k) {
            if (!go_on())
                return false;
            run.task(k, scratch, one_at_a_time ? &pool : nullptr);
        }
        return true;
    }
    pool.run_beside([&](int) { run.work(); },
                    [&] {
                        using namespace std::chrono_literals;
                        while (!run.stop &&
                               run.finished.load(std::memory_order_acquire) < run.tasks()) {
                            std::this_thread::sleep_for(20ms);
                            if (!go_on())
                                run.stop = true;
                        }
                    });
    return run.finished.load() == run.tasks();
}
