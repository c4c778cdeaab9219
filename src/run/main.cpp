// dcca: detrended fluctuation analysis (DFA) and detrended cross-correlation
// analysis (DCCA) of two time series. The run is a fixed list of steps:
// the options, the dialogue, reading both series (each file once), the two
// profiles, the threads and memory of the evaluation, the result files,
// then one line per scale in each of them.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/evaluate.h"
#include "analysis/profile.h"
#include "analysis/q_moments.h"
#include "analysis/schedule.h"
#include "run/dialogue.h"
#include "run/fatal.h"
#include "run/interrupt.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/results.h"
#include "run/series_files.h"

namespace
{

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that
// no file the program opens takes their place (a result file receiving
// the prompts, say).
void guard_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int got = open("/dev/null", O_RDWR);
            if (got != fd && got >= 0)
                close(got);
        }
}

// --print-series: the values of one file as a series is read, exactly.
int print_series(const std::string &name, int threads)
{
    string1 = name;
    open_series(name, fentra1, "Error opening the first file");
    std::vector<double> x;
    const int32_t N = input(x, threads);
    for (int32_t i = 1; i <= N; ++i)
        std::printf("%a\n", x[i]);
    if (std::fflush(stdout) != 0)
        error_on_file("cannot write", "standard output", errno);
    return 0;
}

// An array of N+1 doubles, indexed 1..N.
std::unique_ptr<double[]> series_array(int32_t N)
{
    return std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1);
}

// The two profiles, side by side when the run may use a second thread and
// the system gives one; each is the same doubles either way.
void build_profiles(const double *x, const double *y, int32_t N, double *X, double *Y, int threads)
{
    if (threads > 1) {
        try {
            std::thread second([=] { build_profile(y, N, Y); });
            build_profile(x, N, X);
            second.join();
            return;
        } catch (const std::system_error &) {
            // no second thread: one after the other
        }
    }
    build_profile(x, N, X);
    build_profile(y, N, Y);
}

void note_threads(const task_pool &pool)
{
    if (pool.workers() == pool.asked())
        return;
    note("only " + std::to_string(pool.workers()) + " of " + std::to_string(pool.asked()) +
         " threads could be started (" + pool.shortfall() + "); the run goes on with " +
         std::to_string(pool.threads()));
}

// The threads allocate only while the evaluation is set up, so one heap
// serves them all: a heap per thread would take 64 MiB of address space
// each, which under a limit on the address space (ulimit -v) fails runs
// whose memory fits.
void one_heap()
{
    mallopt(M_ARENA_MAX, 1);
}

// Boxes without fluctuation (F^2 = 0: the profile is a polynomial of the
// detrending order there, as over a stretch of constant data), which F_q
// leaves out for q <= 0: one note at the end of the run names how many.
struct zero_boxes {
    int scales = 0;       // scales with such boxes
    uint32_t first_n = 0; // the first of them
    uint64_t first[3]{};  // its counts: first series, second, cross form

    void take(const scale_result &r, const q_figures &f)
    {
        if (f.zeros1 + f.zeros2 + f.zerosxy == 0)
            return;
        if (scales++ == 0) {
            first_n = r.n;
            first[0] = f.zeros1;
            first[1] = f.zeros2;
            first[2] = f.zerosxy;
        }
    }

    void note(const std::vector<double> &q) const
    {
        bool non_positive = false;
        for (const double v : q)
            non_positive = non_positive || v <= 0;
        if (scales == 0 || !non_positive)
            return;
        ::note("boxes without fluctuation (F^2 = 0, as over constant data) are left out of "
               "F_q for q <= 0 at " +
               std::to_string(scales) + (scales == 1 ? " scale" : " scales") +
               ", from n = " + std::to_string(first_n) + " (" + std::to_string(first[0]) + ", " +
               std::to_string(first[1]) + " and " + std::to_string(first[2]) +
               " boxes of the first series, the second and the cross form there)");
    }
};

} // namespace

int main(int argc, char **argv)
{
    guard_standard_descriptors();
    one_heap();
    set_pname(argc > 0 ? argv[0] : nullptr);
    const run_options options = parse_options(argc, argv);
    if (options.print_series)
        return print_series(options.series_file, options.threads);
    interrupt_watch_start();

    ask("Enter the name of the first time series (ASCII FILE) to be read:", string1,
        "Error opening the first file");
    open_series(string1, fentra1, "Error opening the first file");
    prompt("Enter the name of the second time series (ASCII FILE) to be read::");
    ask("(....with N points):", string2, "Error opening the second file");
    open_series(string2, fentra2, "Error opening the second file");

    try {
        std::vector<double> x;
        const int32_t N = input(x, options.threads);
        const auto y = series_array(N), X = series_array(N), Y = series_array(N),
                   running_rho = series_array(N);
        read_series(N, y.get(), options.threads);

        build_profiles(x.data(), y.get(), N, X.get(), Y.get(), options.threads);

        std::string why;
        const std::vector<uint32_t> scales = chosen_scales(N, options.order, options.scales, why);
        if (!why.empty())
            usage_error("--scales=" + options.scales_text + ": " + why);
        std::optional<scale_workspace> workspace;
        if (!scales.empty()) {
            workspace.emplace(X.get(), Y.get(), N, options.fast, options.threads, options.order,
                              !options.q.empty());
            note_threads(workspace->pool());
        }

        ask_result_names();
        check_result_names();
        create_result_files(static_cast<int>(scales.size()));
        if (scales.empty())
            note(std::to_string(N) + " values are too few for any scale (at least " +
                 std::to_string(4 * first_scale(options.order)) +
                 " are needed); the result files are empty");

        uint64_t total = 0;
        for (uint32_t n : scales)
            total += scale_work(N, n, workspace && workspace->fast());
        fatal_hook = progress_stop;
        progress_start(total, static_cast<int>(scales.size()));
        if (!scales.empty()) {
            progress_scale(scales[0], 0);
            const auto next = [&](size_t i) {
                if (i + 1 < scales.size())
                    progress_scale(scales[i + 1], static_cast<int>(i + 1));
                return true;
            };
            if (options.q.empty()) {
                workspace->evaluate(scales, running_rho.get(), &progress_done,
                                    [&](size_t i, const scale_result &r) {
                                        write_scale_lines(r);
                                        return next(i);
                                    });
            } else {
                const q_moments qm(options.q);
                zero_boxes zeros;
                workspace->evaluate(scales, running_rho.get(), &progress_done, qm,
                                    [&](size_t i, const scale_result &r, const q_figures &f) {
                                        write_scale_lines(r, f);
                                        zeros.take(r, f);
                                        return next(i);
                                    });
                progress_stop();
                zeros.note(options.q);
            }
        }
        progress_stop();
        close_result_files();
    } catch (const std::bad_alloc &) {
        const std::string held = result_files_held();
        error(held.empty() ? "not enough memory" : "not enough memory; " + held);
    }
    return 0;
}
