/*
 * Supplies the tests with temporary folders, whole-file reads and writes, and reproducible series.
 * Series data flows from one lcg state through uniform() and gauss() into make_series(), which
 * advances the caller's generator. correlated_series() runs two such passes on a single generator,
 * so a seed fixes both series.
 */
#include "test_util.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

scratch_dir::scratch_dir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "dcca-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so path_ can be set only after it succeeds.
    if (!mkdtemp(templ.data()))
        std::abort();
    path_ = templ;
}

scratch_dir::~scratch_dir()
{
    // With an error_code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty string, just like an empty one.
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

std::string series_text(const std::vector<double> &values)
{
    std::string text;
    char buf[64];
    for (double v : values) {
        std::snprintf(buf, sizeof buf, "%.17g\n", v);
        text += buf;
    }
    return text;
}

std::string show(double v)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016" PRIx64 ")", v, bits(v));
    return buf;
}

double lcg::uniform()
{
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits times 2^-53 convert exactly, giving values in [0, 1).
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
}

double lcg::gauss()
{
    double s = 0;
    for (int i = 0; i < 12; ++i)
        s += uniform();
    return s - 6.0;
}

std::vector<double> make_series(series_kind kind, int32_t N, lcg &g)
{
    std::vector<double> x(static_cast<size_t>(N) + 1, 0.0);
    double walk = 0, walk2 = 0;
    for (int32_t i = 1; i <= N; ++i) {
        // Drawn even for constant, so the generator advances equally for every kind.
        const double z = g.gauss();
        walk += z;
        walk2 += walk;
        switch (kind) {
        case series_kind::noise:
            x[i] = z;
            break;
        case series_kind::walk:
            x[i] = walk;
            break;
        case series_kind::walk_of_walk:
            x[i] = walk2;
            break;
        case series_kind::segments:
            // Integer division: i = 1..49 gets 1e-6, 50..99 gets 1e6.
            x[i] = z * ((i / 50) % 2 ? 1e6 : 1e-6);
            break;
        case series_kind::huge:
            x[i] = 1e12 + z;
            break;
        case series_kind::tiny:
            x[i] = 1e-6 * z;
            break;
        case series_kind::mixed_magnitudes:
            // Exponents run from -6 (i = 19) to 12 (i = 18).
            x[i] = z * std::pow(10.0, static_cast<double>(i % 19) - 6.0);
            break;
        case series_kind::constant:
            x[i] = 0.1;
            break;
        }
    }
    return x;
}

series_pair correlated_series(series_kind kind, int32_t N, uint64_t seed)
{
    lcg g{seed};
    // Braces guarantee left-to-right evaluation, so x draws before the noise.
    series_pair p{make_series(kind, N, g), make_series(series_kind::noise, N, g)};
    for (int32_t i = 1; i <= N; ++i)
        p.y[i] = 0.5 * p.x[i] + p.y[i];
    return p;
}
