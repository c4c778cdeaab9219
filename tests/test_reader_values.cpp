// The series reader's values and stop places as known in advance: the
// rounding of long and halfway numbers against exact decimal expansions,
// the line and token where a series stops, the limit and the stored part,
// and the count of values that are not finite. Each case is also read by
// fscanf, which must agree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "reader_oracle.h"
#include "series/reader.h"
#include "test_util.h"

namespace
{

using namespace std::string_literals;

// Exact decimal arithmetic for the rounding checks: a nonnegative integer
// in base-10^9 limbs, least significant first.
struct big_decimal {
    std::vector<uint32_t> limb;
};

void multiply(big_decimal &b, uint32_t factor)
{
    uint64_t carry = 0;
    for (uint32_t &l : b.limb) {
        const uint64_t x = uint64_t{l} * factor + carry;
        l = static_cast<uint32_t>(x % 1000000000);
        carry = x / 1000000000;
    }
    while (carry) {
        b.limb.push_back(static_cast<uint32_t>(carry % 1000000000));
        carry /= 1000000000;
    }
}

void decrement(big_decimal &b)
{
    for (uint32_t &l : b.limb) {
        if (l) {
            --l;
            break;
        }
        l = 999999999;
    }
    while (b.limb.size() > 1 && b.limb.back() == 0)
        b.limb.pop_back();
}

std::string decimal(const big_decimal &b)
{
    std::string out = std::to_string(b.limb.back());
    for (size_t i = b.limb.size() - 1; i-- > 0;) {
        const std::string chunk = std::to_string(b.limb[i]);
        out += std::string(9 - chunk.size(), '0') + chunk;
    }
    return out;
}

// The exact decimal expansion of the point halfway between v >= 0 and the
// next double up, moved by `side` (-1 just below, 0 exactly, +1 just above)
// by a digit `extra` places beyond the expansion's own digits.
std::string halfway_text(double v, int side, size_t extra)
{
    const uint64_t b = bits(v);
    const auto field = static_cast<int>(b >> 52);
    const uint64_t m = (b & ((uint64_t{1} << 52) - 1)) | (field ? uint64_t{1} << 52 : 0);
    const int q = (field ? field : 1) - 1075;
    // halfway = (2m + 1) * 2^(q - 1)
    big_decimal n{{static_cast<uint32_t>((2 * m + 1) % 1000000000),
                   static_cast<uint32_t>((2 * m + 1) / 1000000000 % 1000000000),
                   static_cast<uint32_t>((2 * m + 1) / 1000000000 / 1000000000)}};
    while (n.limb.size() > 1 && n.limb.back() == 0)
        n.limb.pop_back();
    const int t = q - 1;
    for (int i = 0; i < (t < 0 ? -t : t); ++i)
        multiply(n, t < 0 ? 5 : 2);
    if (side < 0)
        decrement(n);
    std::string digits = decimal(n);
    if (side < 0)
        digits += std::string(extra, '9');
    else if (side > 0)
        digits += std::string(extra - 1, '0') + "1";
    const size_t shift = side ? extra : 0;
    if (t < 0)
        return digits + "e-" + std::to_string(static_cast<size_t>(-t) + shift);
    return shift ? digits + "e-" + std::to_string(shift) : digits;
}

// Numbers exactly halfway between two doubles, and a hair below or above,
// with up to 1900 significant digits: the result is known exactly (ties go
// to the even neighbour), and both fscanf and the reader must give it.
TEST(ReaderRounding, HalfwayPointsAgainstExactExpansions)
{
    std::vector<double> points = {0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  0x1.ffffffffffffep-1023,
                                  0x1.fffffffffffffp-1023,
                                  std::numeric_limits<double>::min(),
                                  1.0,
                                  0x1.fffffffffffffp0,
                                  9007199254740992.0,
                                  0x1p100,
                                  0x1.fffffffffffffp1023,
                                  0x1.ffffffffffffep1023};
    lcg g{31};
    for (int i = 0; i < 60; ++i) {
        uint64_t b = static_cast<uint64_t>(g.uniform() * 0x1p31) << 32;
        b |= static_cast<uint64_t>(g.uniform() * 0x1p32);
        double v;
        std::memcpy(&v, &b, sizeof v);
        points.push_back(v);
        points.push_back(std::ldexp(1.0 + g.uniform(), static_cast<int>(g.uniform() * 120) - 60));
    }
    std::string text;
    std::vector<double> want;
    for (const double v : points)
        for (const int side : {-1, 0, 1})
            for (const size_t extra : {size_t{1}, size_t{30}, size_t{900}}) {
                if (side == 0 && extra > 1)
                    continue;
                const double up = std::nextafter(v, std::numeric_limits<double>::infinity());
                const bool even = (bits(v) & 1) == 0;
                const double r = side < 0 ? v : side > 0 ? up : even ? v : up;
                const std::string t = halfway_text(v, side, extra);
                text += t + "\n-" + t + "\n";
                want.push_back(r);
                want.push_back(-r);
            }
    const libc_series libc = fscanf_series(text);
    ASSERT_EQ(libc.values.size(), want.size());
    std::vector<double> got;
    ASSERT_EQ(scan_text(text.data(), text.size(), INT64_MAX, got).count,
              static_cast<int64_t>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(bits(libc.values[i]), bits(want[i])) << "fscanf, value " << i;
        EXPECT_EQ(bits(got[i]), bits(want[i]))
            << "value " << i << ": " << show(got[i]) << ", exact rounding gives " << show(want[i]);
    }
}

// `text` in a file, scanned into a vector through a buffer of `buffer` bytes
// on `threads` threads.
series_scan scan_file(const scratch_dir &dir, const std::string &text, int64_t limit,
                      std::vector<double> &values, size_t buffer, int threads)
{
    write_file(dir.file("series"), text);
    const int fd = open(dir.file("series").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const series_scan r = scan_series(fd, limit, values, buffer, threads);
    close(fd);
    return r;
}

// The parameter of these tests is the number of threads.
class ReaderStop : public ::testing::TestWithParam<int>
{
};
class ReaderLimit : public ::testing::TestWithParam<int>
{
};
class ReaderNonfinite : public ::testing::TestWithParam<int>
{
};

struct stop_case {
    std::string text;
    int64_t count;
    bool at_end;
    int64_t line;
    std::string token;
};

// Where a series stops: the first byte, after whitespace, of the text where
// "%lf" fails, up to the next whitespace, at most 40 bytes. Given for every
// stop, the first token's too.
TEST_P(ReaderStop, LineAndToken)
{
    const stop_case cases[] = {
        {"1 2\nabc 3", 2, false, 2, "abc"},
        {"1.5abc", 1, false, 1, "abc"},
        {"1,2,3", 1, false, 1, ",2,3"},
        {"   \n  ", 0, true, 0, ""},
        {"", 0, true, 0, ""},
        {"1 2 3\n", 3, true, 0, ""},
        {"1 " + std::string(50, 'z') + " 2", 1, false, 1, std::string(40, 'z')},
        {"0x", 0, false, 1, "0x"},
        {"5 0x 1", 1, false, 1, "0x"},
        {"1e+x", 1, false, 1, "x"},
        {"-", 0, false, 1, "-"},
        {"\n\n- 1", 0, false, 3, "-"},
        {"1\r\n\xff\x01 2", 1, false, 2, "??"},
        {"1 \0 2"s, 1, false, 1, "?"},
        {"1 2\n\n 3 nan(12)", 4, false, 3, "(12)"},
        {"infinit 1", 0, false, 1, "infinit"},
        {"1\v2\f3\r4 .", 4, false, 1, "."},
        // at the first token: a header line, a byte order mark, binary bytes
        {"time value\n1 2\n", 0, false, 1, "time"},
        {"\n\n  # x y\n1 2\n", 0, false, 3, "#"},
        {"\xef\xbb\xbf"
         "1.5\n2\n",
         0, false, 1, "???1.5"},
        {"\x7f\x45\x4c\x46\x02\x01\x01\x00"s, 0, false, 1, "?ELF????"},
        {"\0\0\0\0 1"s, 0, false, 1, "????"},
        {std::string(60, '\x80'), 0, false, 1, std::string(40, '?')},
    };
    scratch_dir dir;
    for (const stop_case &c : cases) {
        for (const size_t buffer : {size_t{1}, size_t{4}, series_buffer_size}) {
            std::vector<double> values;
            const series_scan r = scan_file(dir, c.text, INT64_MAX, values, buffer, GetParam());
            EXPECT_EQ(r.count, c.count) << escaped(c.text) << ", buffer " << buffer;
            EXPECT_EQ(r.end.at_end, c.at_end) << escaped(c.text);
            EXPECT_EQ(r.end.line, c.line) << escaped(c.text);
            EXPECT_EQ(r.end.token, c.token) << escaped(c.text);
        }
        // and fscanf stops at the same place
        std::vector<double> values;
        const series_scan r = scan_text(c.text.data(), c.text.size(), INT64_MAX, values);
        EXPECT_EQ(mismatch(r, values.data(), fscanf_series(c.text)), "") << escaped(c.text);
    }
}

// At most `limit` values are read and then the series counts as ended;
// only the first `keep` are stored, and only those count as not finite.
TEST_P(ReaderLimit, LimitAndStoredPart)
{
    const std::string text = "1 2 3\n4 nan x";
    const double want[] = {1, 2, 3, 4};
    scratch_dir dir;
    write_file(dir.file("f"), text);
    for (int64_t limit = 0; limit <= 6; ++limit)
        for (const int64_t keep : {int64_t{0}, int64_t{2}, limit}) {
            const int64_t count = std::min<int64_t>(limit, 5);
            const int64_t stored = std::min(keep, count);
            const int fd = open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<double> out(static_cast<size_t>(limit) + 1, -7.0);
            const series_scan r = scan_series(fd, limit, keep, out.data(), 3, GetParam());
            close(fd);
            const std::string what =
                "limit " + std::to_string(limit) + " keep " + std::to_string(keep);
            EXPECT_EQ(r.count, count) << what;
            EXPECT_EQ(r.end.at_end, limit <= 5) << what;
            EXPECT_EQ(r.end.token, limit <= 5 ? "" : "x") << what;
            for (int64_t i = 0; i < std::min<int64_t>(stored, 4); ++i)
                EXPECT_EQ(out[static_cast<size_t>(i)], want[i]) << what;
            for (auto i = static_cast<size_t>(stored); i < out.size(); ++i)
                EXPECT_EQ(out[i], -7.0) << what << ": stored value " << i;
            EXPECT_EQ(r.nonfinite, stored == 5 ? 1 : 0) << what;
            EXPECT_EQ(r.first_nonfinite_line, stored == 5 ? 2 : 0) << what;

            std::vector<double> values{-1.0};
            const series_scan v = scan_text(text.data(), text.size(), limit, values);
            EXPECT_EQ(v.count, count) << what;
            EXPECT_EQ(values.size(), static_cast<size_t>(count) + 1) << what;
            EXPECT_EQ(v.end.at_end, limit <= 5) << what;
        }
}

struct nonfinite_case {
    std::string text;
    int64_t count;
    int64_t nonfinite;
    int64_t first_line;
};

// Values that are NaN or infinite: how many, and the line of the first.
TEST_P(ReaderNonfinite, CountAndFirstLine)
{
    const nonfinite_case cases[] = {
        {"1 2 3", 3, 0, 0},
        {"1\n2\ninf\nnan\n", 4, 2, 3},
        {"\n\n-nan(abc) 1", 1, 1, 3}, // "%lf" takes "-nan" and stops at "(abc)"
        {"1e400\n1", 2, 1, 1},
        {"1\n-1e99999\n1e308", 3, 1, 2},
        {"1\n2\n3\n\n  INFINITY x", 4, 1, 5},
        {"0x1p1024 0x1p1023", 2, 1, 1},
        {"1.7976931348623158e308\n1.7976931348623159e308", 2, 1, 2},
    };
    scratch_dir dir;
    for (const nonfinite_case &c : cases)
        for (const size_t buffer : {size_t{1}, size_t{5}, series_buffer_size}) {
            std::vector<double> values;
            const series_scan r = scan_file(dir, c.text, INT64_MAX, values, buffer, GetParam());
            EXPECT_EQ(r.count, c.count) << escaped(c.text);
            EXPECT_EQ(r.nonfinite, c.nonfinite) << escaped(c.text);
            EXPECT_EQ(r.first_nonfinite_line, c.first_line) << escaped(c.text);
            EXPECT_EQ(mismatch(r, values.data(), fscanf_series(c.text)), "") << escaped(c.text);
        }
}

INSTANTIATE_TEST_SUITE_P(Threads, ReaderStop, ::testing::Values(1, 2, 3, 8));
INSTANTIATE_TEST_SUITE_P(Threads, ReaderLimit, ::testing::Values(1, 2, 3, 8));
INSTANTIATE_TEST_SUITE_P(Threads, ReaderNonfinite, ::testing::Values(1, 2, 3, 8));

// A vector grown through many doublings: 10^7 values, each known exactly.
TEST(ReaderLarge, TenMillionValues)
{
    constexpr int64_t N = 10000000;
    std::string text;
    text.reserve(static_cast<size_t>(N) * 5);
    char buf[16];
    for (int64_t i = 0; i < N; ++i) {
        const int len = std::snprintf(buf, sizeof buf, "%d\n", static_cast<int>(i % 2000) - 1000);
        text.append(buf, static_cast<size_t>(len));
    }
    std::vector<double> all;
    const series_scan r = scan_text(text.data(), text.size(), INT64_MAX, all);
    EXPECT_EQ(r.count, N);
    EXPECT_TRUE(r.end.at_end);
    ASSERT_EQ(all.size(), static_cast<size_t>(N));
    int64_t wrong = 0;
    for (int64_t i = 0; i < N; ++i)
        wrong += all[static_cast<size_t>(i)] != static_cast<double>(i % 2000 - 1000);
    EXPECT_EQ(wrong, 0);
}

} // namespace
