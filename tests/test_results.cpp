// Result lines: the fixed-point form of every value and the four line
// layouts.
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "results/results.h"
#include "test_util.h"

namespace
{

// Points put_value at a stream held in memory, so a test can compare exactly the bytes it writes
// for one value.
std::string written(double v)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    put_value(f, v);
    // buf and size are only sure to be up to date after a flush or close, so the stream is closed
    // before the string is built from them.
    std::fclose(f);
    std::string s(buf, size);
    // open_memstream allocates the buffer with malloc and leaves it to the caller; s already holds
    // a copy.
    std::free(buf);
    return s;
}

TEST(PutValue, FixedPointWithSixDecimals)
{
    const double nan_v = std::numeric_limits<double>::quiet_NaN();
    const double inf_v = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        // Every expected text starts with a space, because put_value writes the separator along
        // with the number.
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

TEST(WriteScaleLines, FourLayouts)
{
    scratch_dir dir;
    // write_scale_lines takes no stream, so the four global handles must be open before it is
    // called.
    FILE **handles[4] = {&fsaida1, &fsaida2, &fsaida3, &fsaida4};
    std::string *names[4] = {&string3, &string4, &string5, &string6};
    for (int i = 0; i < 4; ++i) {
        const char tag[2] = {static_cast<char>('1' + i), 0};
        *names[i] = dir.file(tag);
        *handles[i] = std::fopen(names[i]->c_str(), "w");
        ASSERT_NE(*handles[i], nullptr);
    }
    write_scale_lines({4, 0.5, 1.25, -2.25, -0.125, std::numeric_limits<double>::quiet_NaN()});
    write_scale_lines({5, 10, 20, 30, 1, 0});
    close_result_files();
    // Read back only after close_result_files, since stdio may hold lines in its buffers until
    // then.
    EXPECT_EQ(read_file(string3), "4 0.500000\n5 10.000000\n");
    EXPECT_EQ(read_file(string4), "4 1.250000\n5 20.000000\n");
    EXPECT_EQ(read_file(string5), "4 -2.250000\n5 30.000000\n");
    EXPECT_EQ(read_file(string6), "4 -0.125000 nan\n5 1.000000 0.000000\n");
}

} // namespace
