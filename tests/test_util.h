// Small helpers shared by the tests: a scratch folder, whole-file I/O,
// bit-exact comparison of doubles and deterministic test series.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object goes away.
class scratch_dir
{
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::string &path() const
    {
        return path_;
    }
    std::string file(const std::string &name) const
    {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// One value per line, "%.17g", so the file reads back to the same doubles.
std::string series_text(const std::vector<double> &values);

inline uint64_t bits(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// "%.17g (0x...)" for failure messages.
std::string show(double v);

// Deterministic test data: a 64-bit linear congruential generator and
// approximately Gaussian values (sum of 12 uniforms minus 6).
struct lcg {
    uint64_t state;
    double uniform();
    double gauss();
};

// Kinds of test series, made from Gaussian values z_i.
enum class series_kind {
    noise,            // z_i
    walk,             // z_1 + ... + z_i
    walk_of_walk,     // the running sum of the walk
    segments,         // z_i times 1e-6 and 1e6 in turn, 50 values each
    huge,             // 1e12 + z_i
    tiny,             // 1e-6 z_i
    mixed_magnitudes, // z_i times 10^(i mod 19 - 6)
    constant,         // 0.1
};

// A series of the given kind at 1..N (element 0 is 0), made from the next N
// Gaussian values of g, whatever the kind.
std::vector<double> make_series(series_kind kind, int32_t N, lcg &g);

// x of the given kind and y = 0.5 x + noise, both 1-based, from lcg{seed}:
// x's N values first, then the noise.
struct series_pair {
    std::vector<double> x, y;
};
series_pair correlated_series(series_kind kind, int32_t N, uint64_t seed);
