// dcca._core: the program's analysis on numpy arrays, through the same
// library routines. The package's __init__.py turns what users pass into
// contiguous float64 arrays; this part checks only what it relies on.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "analysis/analysis.h"
#include "analysis/evaluate.h"
#include "run/options.h"

namespace py = pybind11;

namespace
{

// How often a running analysis looks for Ctrl-C.
constexpr std::chrono::milliseconds signal_interval{200};

using series_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// N+1 doubles from malloc, released with free(); std::bad_alloc (a Python
// MemoryError) when there is no room.
struct c_free {
    void operator()(double *p) const
    {
        std::free(p);
    }
};
using buffer = std::unique_ptr<double[], c_free>;

buffer alloc_series(int32_t N)
{
    void *p = std::malloc((static_cast<size_t>(N) + 1) * sizeof(double));
    if (!p)
        throw std::bad_alloc();
    return buffer(static_cast<double *>(p));
}

// Looks for signals between scales, a few times a second: taking the GIL
// back can wait a switch interval (5 ms) for a busy Python thread. Called
// without the GIL; false once a signal handler has raised (the exception is
// then pending).
struct signal_watch {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool raised = false;
    bool go_on()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < signal_interval)
            return true;
        last = now;
        py::gil_scoped_acquire locked;
        raised = PyErr_CheckSignals() != 0;
        return !raised;
    }
};

// The working memory of one evaluation, released however the call ends.
struct workspace_guard {
    scale_workspace w{};
    ~workspace_guard()
    {
        scale_workspace_free(&w);
    }
};

int32_t series_length(py::ssize_t count)
{
    if (count > INT32_MAX)
        throw py::value_error("too many values: at most 2147483647 are supported");
    return static_cast<int32_t>(count);
}

py::array_t<uint32_t> scales(py::ssize_t count)
{
    if (count < 0)
        throw py::value_error("N must not be negative");
    const std::vector<uint32_t> s = scale_schedule(series_length(count));
    py::array_t<uint32_t> out(static_cast<py::ssize_t>(s.size()));
    std::copy(s.begin(), s.end(), out.mutable_data());
    return out;
}

// The figures of every scale of x[0..N-1] against y[0..N-1], N = len(x):
// a tuple (n, f_dfa1, f_dfa2, f2_dcca, rho, rho_spread) of arrays. The
// computation runs without the GIL. Between scales, once per
// signal_interval at most, it looks for signals: a KeyboardInterrupt (or
// another exception from a signal handler) ends it there.
py::tuple analyze(const series_array &x, const series_array &y, bool fast, int threads)
{
    if (x.ndim() != 1 || y.ndim() != 1)
        throw py::value_error("x and y must be one-dimensional");
    if (x.shape(0) < 1)
        throw py::value_error("x is empty");
    if (y.shape(0) < x.shape(0))
        throw py::value_error("y holds fewer values than x");
    if (threads < 1)
        throw py::value_error("threads must be at least 1");
    const int32_t N = series_length(x.shape(0));

    const std::vector<uint32_t> schedule = scale_schedule(N);
    const auto K = static_cast<py::ssize_t>(schedule.size());
    py::array_t<uint32_t> n(K);
    py::array_t<double> f_dfa1(K), f_dfa2(K), f2_dcca(K), rho(K), rho_spread(K);
    if (K > 0) {
        buffer X = alloc_series(N), Y = alloc_series(N), running_rho = alloc_series(N);
        workspace_guard guard;
        if (!scale_workspace_init(&guard.w, N, fast, threads))
            throw std::bad_alloc();
        const double *xd = x.data();
        const double *yd = y.data();
        uint32_t *nd = n.mutable_data();
        double *out[5] = {f_dfa1.mutable_data(), f_dfa2.mutable_data(), f2_dcca.mutable_data(),
                          rho.mutable_data(), rho_spread.mutable_data()};
        signal_watch signals;
        {
            py::gil_scoped_release unlocked;
            build_profile_from(xd, N, X.get());
            build_profile_from(yd, N, Y.get());
            evaluate_scales(X.get(), Y.get(), N, schedule, running_rho.get(), &guard.w, nullptr,
                            [&](size_t i, const scale_result &r) {
                                nd[i] = r.n;
                                out[0][i] = r.f_dfa1;
                                out[1][i] = r.f_dfa2;
                                out[2][i] = r.f2_dcca;
                                out[3][i] = r.rho;
                                out[4][i] = r.rho_spread;
                                return signals.go_on();
                            });
        }
        if (signals.raised)
            throw py::error_already_set();
    }
    return py::make_tuple(n, f_dfa1, f_dfa2, f2_dcca, rho, rho_spread);
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The dcca program's analysis routines (use the dcca package, not this module).";
    m.attr("__version__") = DCCA_VERSION;
    m.def("analyze", &analyze, py::arg("x"), py::arg("y"), py::arg("fast"), py::arg("threads"),
          "The figures of every scale, as a tuple of six arrays.");
    m.def("scales", &scales, py::arg("N"), "The schedule of scales for N values.");
    m.def("available_cpus", &available_cpus, "The CPUs this process may run on.");
    m.attr("max_threads") = max_threads;
}
