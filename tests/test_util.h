// Small helpers shared by the tests: a scratch folder, whole-file I/O and
// bit-exact comparison of doubles.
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
