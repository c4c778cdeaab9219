// dcca._core: the program's analysis on numpy arrays, through the same
// library routines. The package's __init__.py turns what users pass into
// contiguous float64 arrays; this part checks only what it relies on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "analysis/evaluate.h"
#include "analysis/matrix.h"
#include "analysis/partial.h"
#include "analysis/poly_box.h"
#include "analysis/profile.h"
#include "analysis/q_moments.h"
#include "analysis/q_scale.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "analysis/tasks.h"
#include "series/series_file.h"

namespace py = pybind11;

namespace
{

// How often a running analysis looks for Ctrl-C.
constexpr std::chrono::milliseconds signal_interval{200};

using series_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// N+1 doubles, left uninitialised; std::bad_alloc (a Python MemoryError)
// when there is no room.
std::unique_ptr<double[]> alloc_series(int32_t N)
{
    return std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1);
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

int32_t series_length(py::ssize_t count)
{
    if (count > INT32_MAX)
        throw py::value_error("too many values: at most 2147483647 are supported");
    return static_cast<int32_t>(count);
}

// ValueError for an order outside 0..max_order.
void check_order(int order)
{
    if (order < 0 || order > max_order)
        throw py::value_error("order must be from 0 to " + std::to_string(max_order));
}

// ValueError unless the scales rise, each from order + 1 to N - 1.
void check_scales(const std::vector<uint32_t> &schedule, int order, int32_t N)
{
    for (size_t i = 0; i < schedule.size(); ++i)
        if (schedule[i] < smallest_scale(order) || schedule[i] >= static_cast<uint32_t>(N) ||
            (i > 0 && schedule[i] <= schedule[i - 1]))
            throw py::value_error("the scales must rise, each from order + 1 to N - 1");
}

// The warning that a pool has fewer threads than asked for; empty when it
// has them all.
std::string thread_shortfall(const task_pool &pool)
{
    if (pool.workers() == pool.asked())
        return {};
    return "dcca: only " + std::to_string(pool.workers()) + " of " + std::to_string(pool.asked()) +
           " threads could be started (" + pool.shortfall() + "); the analysis went on with " +
           std::to_string(pool.threads());
}

// Gives `shortfall`, when there is one, as a RuntimeWarning (which a
// warnings filter may turn into an exception).
void warn(const std::string &shortfall)
{
    if (!shortfall.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, shortfall.c_str(), 1) != 0)
        throw py::error_already_set();
}

// The scales that a choice selects for N values under `order`: kind 0 the
// schedule, 1 the schedule's scales in lo..hi (0 an open bound), 2 the
// scales of `list`. ValueError naming the reason when there are none.
py::array_t<uint32_t> scales(py::ssize_t count, int order, int kind, uint32_t lo, uint32_t hi,
                             const std::vector<uint32_t> &list)
{
    if (count < 0)
        throw py::value_error("N must not be negative");
    check_order(order);
    scale_choice choice;
    choice.what = kind == 0   ? scale_choice::kind::schedule
                  : kind == 1 ? scale_choice::kind::range
                              : scale_choice::kind::list;
    choice.lo = lo;
    choice.hi = hi;
    choice.list = list;
    std::string why;
    const std::vector<uint32_t> s = chosen_scales(series_length(count), order, choice, why);
    if (!why.empty())
        throw py::value_error(why);
    py::array_t<uint32_t> out(static_cast<py::ssize_t>(s.size()));
    std::copy(s.begin(), s.end(), out.mutable_data());
    return out;
}

// The figures of the scales `chosen` (ascending, as scales() gives them) of
// x[0..N-1] against y[0..N-1], N = len(x), detrended by polynomials of
// order `order`: a tuple (n, f_dfa1, f_dfa2, f2_dcca, rho, rho_spread) of
// arrays. With y None, x is taken for both series (its profile built once). The
// computation runs without the GIL. Between scales, once per
// signal_interval at most, it looks for signals: a KeyboardInterrupt (or
// another exception from a signal handler) ends it there.
py::tuple analyze(const series_array &x, const std::optional<series_array> &y_given, bool fast,
                  int threads, int order, const std::vector<uint32_t> &schedule,
                  const std::vector<double> &q)
{
    // std::invalid_argument (a Python ValueError) for a bad list
    const std::optional<q_moments> qm =
        q.empty() ? std::nullopt : std::optional<q_moments>(std::in_place, q);
    const auto Q = static_cast<py::ssize_t>(q.size());
    const series_array &y = y_given ? *y_given : x;
    if (x.ndim() != 1 || y.ndim() != 1)
        throw py::value_error("x and y must be one-dimensional");
    if (x.shape(0) < 1)
        throw py::value_error("x is empty");
    if (y.shape(0) < x.shape(0))
        throw py::value_error("y holds fewer values than x");
    if (threads < 1)
        throw py::value_error("threads must be at least 1");
    check_order(order);
    const int32_t N = series_length(x.shape(0));
    check_scales(schedule, order, N);
    const bool same = !y_given;
    const auto K = static_cast<py::ssize_t>(schedule.size());
    py::array_t<uint32_t> n(K);
    py::array_t<double> f_dfa1(K), f_dfa2(K), f2_dcca(K), rho(K), rho_spread(K);
    // with q: F_q of x, of y and of the cross form, one row per q
    py::array_t<double> fq1({Q, K}), fq2({Q, K}), fqxy({Q, K});
    if (K > 0) {
        const auto X = alloc_series(N), Y = same ? nullptr : alloc_series(N),
                   running_rho = alloc_series(N);
        const double *xd = x.data();
        const double *yd = y.data();
        uint32_t *nd = n.mutable_data();
        double *out[5] = {f_dfa1.mutable_data(), f_dfa2.mutable_data(), f2_dcca.mutable_data(),
                          rho.mutable_data(), rho_spread.mutable_data()};
        signal_watch signals;
        std::string shortfall;
        {
            py::gil_scoped_release unlocked;
            build_profile_from(xd, N, X.get());
            if (!same)
                build_profile_from(yd, N, Y.get());
            scale_workspace workspace(X.get(), same ? X.get() : Y.get(), N, fast, threads, order,
                                      qm.has_value());
            shortfall = thread_shortfall(workspace.pool());
            const auto take = [&](size_t i, const scale_result &r) {
                nd[i] = r.n;
                out[0][i] = r.f_dfa1;
                out[1][i] = r.f_dfa2;
                out[2][i] = r.f2_dcca;
                out[3][i] = r.rho;
                out[4][i] = r.rho_spread;
                return signals.go_on();
            };
            if (qm) {
                double *rows[3] = {fq1.mutable_data(), fq2.mutable_data(), fqxy.mutable_data()};
                workspace.evaluate(schedule, running_rho.get(), nullptr, *qm,
                                   [&](size_t i, const scale_result &r, const q_figures &f) {
                                       const std::vector<double> *of[3] = {&f.f1, &f.f2, &f.fxy};
                                       for (int k = 0; k < 3; ++k)
                                           for (py::ssize_t j = 0; j < Q; ++j)
                                               rows[k][j * K + static_cast<py::ssize_t>(i)] =
                                                   (*of[k])[static_cast<size_t>(j)];
                                       return take(i, r);
                                   });
            } else {
                workspace.evaluate(schedule, running_rho.get(), nullptr, take);
            }
        }
        if (signals.raised)
            throw py::error_already_set();
        warn(shortfall);
    }
    if (qm)
        return py::make_tuple(n, f_dfa1, f_dfa2, f2_dcca, rho, rho_spread, fq1, fq2, fqxy);
    return py::make_tuple(n, f_dfa1, f_dfa2, f2_dcca, rho, rho_spread);
}

// The figures of many pairs of many series: for the series (1-D arrays of
// one length N) and the pairs (rows i, j of a (P, 2) array), a tuple
// (f_dfa1, f_dfa2, f2_dcca, rho) of (S, P) arrays, S the scales, each
// entry the pair analysis's figure of that pair. progress, when not None,
// is called as progress(done, total) a few times a second (units: those of
// scale_work, the pair analysis's progress).
// Runs without the GIL; signals and exceptions from progress end it.
py::tuple
matrix_pairs_py(const std::vector<series_array> &series,
                const py::array_t<uint32_t, py::array::c_style | py::array::forcecast> &pairs,
                const std::vector<uint32_t> &schedule, int order, bool fast, int threads,
                const py::object &progress)
{
    if (series.empty())
        throw py::value_error("no series");
    if (threads < 1)
        throw py::value_error("threads must be at least 1");
    check_order(order);
    for (const series_array &s : series)
        if (s.ndim() != 1 || s.shape(0) != series[0].shape(0) || s.shape(0) < 1)
            throw py::value_error(
                "the series must be one-dimensional, non-empty and of one length");
    if (pairs.ndim() != 2 || pairs.shape(1) != 2)
        throw py::value_error("pairs must be of shape (P, 2)");
    const int32_t N = series_length(series[0].shape(0));
    check_scales(schedule, order, N);
    std::vector<pair_index> list(static_cast<size_t>(pairs.shape(0)));
    for (size_t p = 0; p < list.size(); ++p) {
        list[p] = {pairs.at(p, 0), pairs.at(p, 1)};
        if (list[p].i >= series.size() || list[p].j >= series.size())
            throw py::value_error("a pair names a series that is not given");
    }
    const auto S = static_cast<py::ssize_t>(schedule.size());
    const auto P = static_cast<py::ssize_t>(list.size());
    std::vector<pair_figures> out(static_cast<size_t>(S * P));
    std::vector<std::unique_ptr<double[]>> held;
    std::vector<const double *> profiles;
    uint64_t total = 0;
    for (const uint32_t n : schedule)
        total += scale_work(N, n, fast) * list.size();
    std::atomic<uint64_t> done{0};
    signal_watch signals;
    bool failed = false;
    std::string shortfall;
    {
        py::gil_scoped_release unlocked;
        for (const series_array &s : series) {
            held.push_back(alloc_series(N));
            build_profile_from(s.data(), N, held.back().get());
            profiles.push_back(held.back().get());
        }
        task_pool pool(threads);
        shortfall = thread_shortfall(pool);
        auto last = std::chrono::steady_clock::now();
        const auto go_on = [&] {
            if (!signals.go_on())
                return false;
            if (progress.is_none())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now - last < signal_interval)
                return true;
            last = now;
            py::gil_scoped_acquire locked;
            try {
                progress(done.load(), total);
            } catch (py::error_already_set &e) {
                e.restore();
                failed = true;
                return false;
            }
            return true;
        };
        try {
            matrix_pairs(profiles, N, list, schedule, order, fast, pool, out.data(), &done, go_on);
        } catch (const std::invalid_argument &e) {
            py::gil_scoped_acquire locked;
            throw py::value_error(e.what());
        }
    }
    if (signals.raised || failed)
        throw py::error_already_set();
    warn(shortfall);
    if (!progress.is_none())
        progress(total, total);
    py::array_t<double> f1({S, P}), f2({S, P}), f12({S, P}), rho({S, P});
    for (py::ssize_t k = 0; k < S * P; ++k) {
        const pair_figures &f = out[static_cast<size_t>(k)];
        f1.mutable_data()[k] = f.f_dfa1;
        f2.mutable_data()[k] = f.f_dfa2;
        f12.mutable_data()[k] = f.f2_dcca;
        rho.mutable_data()[k] = f.rho;
    }
    return py::make_tuple(f1, f2, f12, rho);
}

// The pairs of a matrix of K series in the order that shares the most work,
// as a (P, 2) array.
py::array_t<uint32_t> matrix_pair_order_py(uint32_t K)
{
    const std::vector<pair_index> order = matrix_pair_order(K);
    py::array_t<uint32_t> out({static_cast<py::ssize_t>(order.size()), py::ssize_t{2}});
    for (size_t p = 0; p < order.size(); ++p) {
        out.mutable_at(p, 0) = order[p].i;
        out.mutable_at(p, 1) = order[p].j;
    }
    return out;
}

// The partial coefficients of each K x K matrix of rho (S, K, K): a tuple
// (partial (S, K, K), regular (S,) booleans).
py::tuple partial(const series_array &rho)
{
    if (rho.ndim() != 3 || rho.shape(1) != rho.shape(2))
        throw py::value_error("rho must be of shape (S, K, K)");
    const py::ssize_t S = rho.shape(0), K = rho.shape(1);
    py::array_t<double> out({S, K, K});
    py::array_t<bool> regular(S);
    for (py::ssize_t s = 0; s < S; ++s)
        regular.mutable_data()[s] = partial_correlations(
            rho.data() + s * K * K, static_cast<uint32_t>(K), out.mutable_data() + s * K * K);
    return py::make_tuple(out, regular);
}

// The values of a series file as the program reads its first series:
// (values, line, token), line 0 when the values ran to the end of the file,
// else the line and the text where no number begins. OSError when the file
// cannot be read.
py::tuple read_series(const std::string &path)
{
    std::vector<double> values;
    series_scan s;
    {
        py::gil_scoped_release unlocked;
        try {
            s = read_series_file(path.c_str(), INT32_MAX, values);
        } catch (const std::system_error &e) {
            py::gil_scoped_acquire locked;
            errno = e.code().value();
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        }
    }
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return py::make_tuple(out, s.end.at_end ? 0 : s.end.line, s.end.token);
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The dcca program's analysis routines (use the dcca package, not this module).";
    m.attr("__version__") = DCCA_VERSION;
    m.def("analyze", &analyze, py::arg("x"), py::arg("y").none(true), py::arg("fast"),
          py::arg("threads"), py::arg("order"), py::arg("scales"), py::arg("q"),
          "The figures of the given scales, as a tuple of six arrays.");
    m.def("read_series", &read_series, py::arg("path"),
          "The values of a series file, where reading stopped (line, token).");
    m.def("scales", &scales, py::arg("N"), py::arg("order"), py::arg("kind"), py::arg("lo"),
          py::arg("hi"), py::arg("list"), "The scales chosen for N values.");
    m.def("matrix_pairs", &matrix_pairs_py, py::arg("series"), py::arg("pairs"), py::arg("scales"),
          py::arg("order"), py::arg("fast"), py::arg("threads"), py::arg("progress").none(true),
          "The figures of many pairs of series, as a tuple of four (S, P) arrays.");
    m.def("matrix_pair_order", &matrix_pair_order_py, py::arg("K"),
          "The pairs i <= j of K series in the order that shares the most work.");
    m.def("partial", &partial, py::arg("rho"),
          "The partial coefficients of (S, K, K) coefficient matrices, and which are regular.");
    m.attr("max_order") = max_order;
    m.attr("max_q_values") = max_q_values;
    m.def("available_cpus", &available_cpus, "The CPUs this process may run on.");
    m.attr("max_threads") = max_threads;
}
