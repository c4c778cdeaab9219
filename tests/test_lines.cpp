// Result lines: the fixed-point form of every value and the four line
// layouts.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "results/lines.h"
#include "test_util.h"

namespace
{

// The string starts empty, so the leading space in each expected text comes from append_value()
// itself.
std::string written(double v)
{
    std::string s;
    append_value(s, v);
    return s;
}

TEST(PutValue, FixedPointWithSixDecimals)
{
    const double nan_v = std::numeric_limits<double>::quiet_NaN();
    const double inf_v = std::numeric_limits<double>::infinity();
    // 1e20 is a double exactly (5^20 fits in 53 bits), hence its run of zeros; 2.0 / 3.0 shows the
    // last digit rounding up.
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0.5, " 0.500000"},       {-2.25, " -2.250000"},
        {0.0, " 0.000000"},       {1e20, " 100000000000000000000.000000"},
        {1.0 / 3.0, " 0.333333"}, {2.0 / 3.0, " 0.666667"},
        {0.0078125, " 0.007812"},                   // an exact tie rounds to even
        {nan_v, " nan"},          {-nan_v, " nan"}, // never "-nan"
        {inf_v, " inf"},          {-inf_v, " -inf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(written(c.v), c.text) << show(c.v);
}

TEST(ScaleLines, FourLayouts)
{
    // The first value is the scale that opens all four lines; the next three get a line each, and
    // the last two share the fourth.
    const scale_result rows[] = {
        {4, 0.5, 1.25, -2.25, -0.125, std::numeric_limits<double>::quiet_NaN()},
        {5, 10, 20, 30, 1, 0},
        {4294967295u, -0.0, 1e-7, 6e-7, -1, 1}, // the widest scale; rounding near zero
    };
    // Indexed [row][table]. In the last row -0.0 keeps its sign, 1e-7 rounds down to zero and 6e-7
    // up to 0.000001.
    const char *want[][4] = {
        {"4 0.500000\n", "4 1.250000\n", "4 -2.250000\n", "4 -0.125000 nan\n"},
        {"5 10.000000\n", "5 20.000000\n", "5 30.000000\n", "5 1.000000 0.000000\n"},
        {"4294967295 -0.000000\n", "4294967295 0.000000\n", "4294967295 0.000001\n",
         "4294967295 -1.000000 1.000000\n"},
    };
    // The bound is written out, so a row added to both tables is compared only once it is raised.
    for (int r = 0; r < 3; ++r) {
        const std::array<std::string, 4> lines = scale_lines(rows[r]);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(lines[k], want[r][k]) << "row " << r << ", table " << k;
    }
}

} // namespace
