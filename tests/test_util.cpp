#include "test_util.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

scratch_dir::scratch_dir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "dcca-test-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        std::abort();
    path_ = templ;
}

scratch_dir::~scratch_dir()
{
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
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
}

double lcg::gauss()
{
    double s = 0;
    for (int i = 0; i < 12; ++i)
        s += uniform();
    return s - 6.0;
}
