// Tasks on threads: the calling thread and threads-1 helpers take task
// numbers from one counter until none is left. The threads live for one
// call; a call costs a few tens of microseconds on top of its tasks, so
// callers give it work of at least a millisecond or run it inline.
#include "analysis/parallel.h"

#include <cstdlib>
#include <thread>
#include <vector>

void run_tasks(int threads, int64_t count, const std::function<void(int64_t)> &task)
{
    if (threads <= 1 || count <= 1) {
        for (int64_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::atomic<int64_t> next{0};
    auto work = [&] {
        for (int64_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed))
            task(i);
    };
    const int64_t helpers = std::min<int64_t>(threads, count) - 1;
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<size_t>(helpers));
    for (int64_t t = 0; t < helpers; ++t)
        pool.emplace_back(work);
    work();
    // the jthreads join as `pool` goes away
}

bool box_quotients_init(box_quotients *q, int32_t N)
{
    const size_t bytes = (static_cast<size_t>(N) + 1) * sizeof(double);
    q->qxy = static_cast<double *>(std::malloc(bytes));
    q->qxx = static_cast<double *>(std::malloc(bytes));
    q->qyy = static_cast<double *>(std::malloc(bytes));
    return q->qxy && q->qxx && q->qyy;
}

void box_quotients_free(box_quotients *q)
{
    std::free(q->qxy);
    std::free(q->qxx);
    std::free(q->qyy);
    q->qxy = q->qxx = q->qyy = nullptr;
}
