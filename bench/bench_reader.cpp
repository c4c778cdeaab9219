// Reading a series: the series reader against a loop of fscanf("%lf") over
// the same bytes, from a file (through a descriptor and the reader's
// buffer) and from memory. 10^6 values, written as "%.6f\n" and as
// "%.17g\n", and as "%a\n", which takes the library's route for every value.
// The reader's speed against fscanf's is libc_fscanf_file/F over
// reader_file/F. reader_threads/N/T and reader_threads_vector/N/T read a
// random walk of N values (as tools/gen-series writes one) from a file on T
// threads, in wall-clock time: their bytes/s for T = 1, 2, 4, 8, 15 show
// how the reading scales.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "series/reader.h"

namespace
{

constexpr int64_t N = 1000000;

// Gaussian-like values in formats[format]; "%a" (hexadecimal) takes the
// fallback route for every value.
std::string make_text(int format)
{
    static const char *const formats[] = {"%.6f\n", "%.17g\n", "%a\n"};
    std::string text;
    uint64_t s = 7;
    char buf[64];
    for (int64_t i = 0; i < N; ++i) {
        double g = -6;
        for (int k = 0; k < 12; ++k) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            g += static_cast<double>(s >> 11) * 0x1p-53;
        }
        const int len = std::snprintf(buf, sizeof buf, formats[format], g);
        text.append(buf, static_cast<size_t>(len));
    }
    return text;
}

const std::string &text(int format)
{
    static const std::string texts[] = {make_text(0), make_text(1), make_text(2)};
    return texts[format];
}

void report(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["values/s"] =
        benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate);
}

// scan_text on text in memory, into a vector that keeps its capacity.
void reader_scan_text(benchmark::State &state)
{
    const std::string &t = text(static_cast<int>(state.range(0)));
    std::vector<double> values;
    for (auto _ : state) {
        values.clear();
        const series_scan r = scan_text(t.data(), t.size(), N, values);
        if (r.count != N)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    report(state, t.size());
}

void fscanf_loop(FILE *f, double *out, benchmark::State &state)
{
    int64_t n = 0;
    while (n < N && std::fscanf(f, "%lf", &out[n]) == 1)
        ++n;
    if (n != N)
        state.SkipWithError("wrong count");
}

void libc_fscanf_memory(benchmark::State &state)
{
    const std::string &t = text(static_cast<int>(state.range(0)));
    std::vector<double> out(N);
    for (auto _ : state) {
        FILE *f = fmemopen(const_cast<char *>(t.data()), t.size(), "r");
        fscanf_loop(f, out.data(), state);
        std::fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, t.size());
}

// A file in the temporary directory, removed at exit.
struct temp_file {
    std::string path;
    explicit temp_file(const std::string &text)
    {
        char name[] = "/tmp/dcca-bench-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        FILE *f = fdopen(fd, "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ~temp_file()
    {
        std::remove(path.c_str());
    }
};

const std::string &file(int format)
{
    static const temp_file files[] = {temp_file(text(0)), temp_file(text(1)), temp_file(text(2))};
    return files[format].path;
}

void libc_fscanf_file(benchmark::State &state)
{
    const int format = static_cast<int>(state.range(0));
    const std::string &path = file(format); // made before the timing
    std::vector<double> out(N);
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "r");
        fscanf_loop(f, out.data(), state);
        std::fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, text(format).size());
}

// The whole route from a file name: open, scan_series through the reader's
// buffer into an array of known size (as the second series is read), close.
void reader_file(benchmark::State &state)
{
    const int format = static_cast<int>(state.range(0));
    const std::string &path = file(format); // made before the timing
    std::vector<double> out(N);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const series_scan r = scan_series(fd, N, N, out.data());
        close(fd);
        if (r.count != N)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, text(format).size());
}

// The same into a new vector, for a count not known beforehand (as the
// first series is read).
void reader_file_vector(benchmark::State &state)
{
    const int format = static_cast<int>(state.range(0));
    const std::string &path = file(format); // made before the timing
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<double> values(1);
        const series_scan r = scan_series(fd, INT64_MAX, values);
        close(fd);
        if (r.count != N)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(values.data());
    }
    report(state, text(format).size());
}

// A random walk of n Gaussian steps, one "%.6f" value a line, in a file
// made on first use (n is 10^6 or 10^7).
const std::string &walk_file(int64_t n)
{
    const auto make = [](int64_t count) {
        std::string text;
        uint64_t s = 11;
        double sum = 0;
        char buf[64];
        for (int64_t i = 0; i < count; ++i) {
            double g = -6;
            for (int k = 0; k < 12; ++k) {
                s = s * 6364136223846793005ULL + 1442695040888963407ULL;
                g += static_cast<double>(s >> 11) * 0x1p-53;
            }
            sum += g;
            const int len = std::snprintf(buf, sizeof buf, "%.6f\n", sum);
            text.append(buf, static_cast<size_t>(len));
        }
        return text;
    };
    if (n == 1000000) {
        static const temp_file small(make(n));
        return small.path;
    }
    static const temp_file large(make(10000000));
    return large.path;
}

off_t file_size(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    return size;
}

// Arguments: N values, T threads; into an array of N values (as the second
// series is read).
void reader_threads(benchmark::State &state)
{
    const int64_t n = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const std::string &path = walk_file(n); // made before the timing
    std::vector<double> out(static_cast<size_t>(n));
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const series_scan r = scan_series(fd, n, n, out.data(), series_buffer_size, threads);
        close(fd);
        if (r.count != n)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size(path));
}

// The same into a new vector, for a count not known beforehand (as the
// first series is read): its memory is new in each read, as in a run.
void reader_threads_vector(benchmark::State &state)
{
    const int64_t n = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const std::string &path = walk_file(n);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<double> values(1);
        const series_scan r = scan_series(fd, INT64_MAX, values, series_buffer_size, threads);
        close(fd);
        if (r.count != n)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size(path));
}

// Argument: 0 = "%.6f", 1 = "%.17g", 2 = "%a" (every value on the fallback).
BENCHMARK(reader_scan_text)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(libc_fscanf_memory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(reader_file)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(reader_file_vector)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(libc_fscanf_file)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(reader_threads)
    ->ArgsProduct({{1000000, 10000000}, {1, 2, 4, 8, 15}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(reader_threads_vector)
    ->ArgsProduct({{1000000, 10000000}, {1, 2, 4, 8, 15}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
