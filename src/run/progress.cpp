// The progress line on standard error.
#include "run/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "run/fatal.h"

std::atomic<uint64_t> progress_done{0};

namespace
{

using clock_type = std::chrono::steady_clock;

// Shown only once the run has lasted this long, and then rewritten at
// most this often.
constexpr std::chrono::milliseconds quiet_start{1000};
constexpr std::chrono::milliseconds period{100};

std::mutex lock;
std::condition_variable wake;
std::thread painter;
bool stopping = false;
// Whether the line is on the terminal.
std::atomic<bool> shown{false};
uint64_t total_work = 1;
int scale_count = 0;
std::atomic<uint32_t> current_n{0};
std::atomic<int> current_index{0};
clock_type::time_point started;

// "1:05" or "2:03:07".
void clock_text(char *buf, size_t size, double seconds)
{
    const long s = std::lround(seconds);
    if (s >= 3600)
        std::snprintf(buf, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, size, "%ld:%02ld", s / 60, s % 60);
}

void paint(clock_type::time_point now)
{
    const double elapsed = std::chrono::duration<double>(now - started).count();
    const uint64_t done = progress_done.load(std::memory_order_relaxed);
    const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_work));
    char spent[32], left[32];
    clock_text(spent, sizeof spent, elapsed);
    if (share > 0.001)
        clock_text(left, sizeof left, elapsed * (1 - share) / share);
    else
        std::snprintf(left, sizeof left, "?");
    // \r and erase-to-end-of-line: the line is rewritten where it stands.
    std::fprintf(stderr, "\r%s: scale %u (%d of %d), %.1f %% done, %s elapsed, %s left\033[K",
                 pname.c_str(), current_n.load(), current_index.load() + 1, scale_count,
                 100 * share, spent, left);
    std::fflush(stderr);
    shown.store(true);
}

void erase_line()
{
    if (shown.exchange(false)) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void paint_loop()
{
    std::unique_lock<std::mutex> guard(lock);
    const clock_type::time_point first = started + quiet_start;
    if (!wake.wait_until(guard, first, [] { return stopping; })) {
        while (!stopping) {
            paint(clock_type::now());
            wake.wait_for(guard, period, [] { return stopping; });
        }
    }
    erase_line();
}

} // namespace

void progress_start(uint64_t total, int scales)
{
    if (!isatty(STDERR_FILENO) || painter.joinable())
        return;
    total_work = total ? total : 1;
    scale_count = scales;
    started = clock_type::now();
    stopping = false;
    try {
        painter = std::thread(paint_loop);
    } catch (const std::system_error &) {
        // no thread for it: the run goes on without a progress line
    }
}

void progress_scale(uint32_t n, int index)
{
    current_n.store(n, std::memory_order_relaxed);
    current_index.store(index, std::memory_order_relaxed);
}

void progress_stop()
{
    // The run's end, a fatal error and the signal watcher may all come here.
    static std::mutex stop_lock;
    std::lock_guard<std::mutex> once(stop_lock);
    if (!painter.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (painter.get_id() != std::this_thread::get_id())
        painter.join();
}
