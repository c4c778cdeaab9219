// Series input: the counting rules, the paired read and the fatal errors.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "series/series.h"
#include "test_util.h"

namespace
{

struct count_case {
    const char *text;
    int64_t count;
    const char *why;
};

TEST(CountValues, CountingRules)
{
    const count_case cases[] = {
        {"1 2 3\n4\n\n5\n", 5, "lines carry no meaning, empty lines neither"},
        {"1\t2\r\n3\v4\f5", 5, "every whitespace character separates"},
        {"1,2,3", 1, "a comma ends the series"},
        {"1 2 word 3 4", 2, "a word ends the series"},
        {"1.5abc 2", 1, "a number is read up to where it ends, then the letters end it"},
        {"-1.5e2 +3 .5 7.", 4, "signs, exponents and bare points"},
        {"1.2.3 4", 3, "the longest stretch that forms a number"},
        {"inf -infinity nan 0x1p3", 4, "every form that %lf accepts"},
        {"", 0, "empty file"},
        {" \n\t\n", 0, "whitespace only"},
        {"value\n1 2 3", 0, "a header line"},
    };
    for (const count_case &c : cases) {
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::rewind(f);
        EXPECT_EQ(count_values(f, INT32_MAX), c.count) << c.why << ": \"" << c.text << "\"";
        std::fclose(f);
    }
}

TEST(CountValuesDeath, TooManyValues)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("1 2 3", f);
    std::rewind(f);
    EXPECT_EQ(count_values(f, 3), 3);
    std::rewind(f);
    EXPECT_EXIT(count_values(f, 2), ::testing::ExitedWithCode(1),
                "^dcca: too many values in the first series\n$");
    std::fclose(f);
}

class SeriesFiles : public ::testing::Test
{
  protected:
    scratch_dir dir;
    void set(const std::string &first, const std::string &second)
    {
        write_file(dir.file("a"), first);
        write_file(dir.file("b"), second);
        string1 = dir.file("a");
        string2 = dir.file("b");
    }
};

TEST_F(SeriesFiles, ReadsBothSeriesInFileOrder)
{
    set("1 2 3\n4\n\n-1.5e2\n", "10 20 30 40 50 60 70");
    const int32_t N = input();
    ASSERT_EQ(N, 5);
    std::vector<double> x(N + 1, -7.0), y(N + 1, -7.0);
    read_series(N, x.data(), y.data());
    EXPECT_EQ(x, (std::vector<double>{-7.0, 1, 2, 3, 4, -150}));
    // the second file is read for N values only
    EXPECT_EQ(y, (std::vector<double>{-7.0, 10, 20, 30, 40, 50}));
    EXPECT_EQ(fentra1, nullptr);
    EXPECT_EQ(fentra2, nullptr);
}

TEST_F(SeriesFiles, SameFileForBothSeries)
{
    set("0.1 0.2 0.3", "");
    string2 = string1;
    const int32_t N = input();
    std::vector<double> x(N + 1), y(N + 1);
    read_series(N, x.data(), y.data());
    for (int i = 1; i <= N; ++i)
        EXPECT_EQ(bits(x[i]), bits(y[i]));
}

TEST_F(SeriesFiles, NonFiniteValuesAreTakenAsTheyAre)
{
    set("inf -inf nan 1", "1 2 3 4");
    const int32_t N = input();
    ASSERT_EQ(N, 4);
    std::vector<double> x(N + 1), y(N + 1);
    read_series(N, x.data(), y.data());
    EXPECT_EQ(x[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(x[2], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(x[3]));
}

struct fatal_case {
    const char *name;
    const char *first;
    const char *second;
    bool count_only; // the failure comes from input(), not read_series()
    const char *message;
};

void PrintTo(const fatal_case &c, std::ostream *os)
{
    *os << c.name;
}

class SeriesFatal : public SeriesFiles, public ::testing::WithParamInterface<fatal_case>
{
};

TEST_P(SeriesFatal, EndsWithMessageAndStatusOne)
{
    const fatal_case &c = GetParam();
    set(c.first, c.second);
    auto run = [&] {
        const int32_t N = input();
        if (c.count_only)
            return;
        std::vector<double> x(N + 1), y(N + 1);
        read_series(N, x.data(), y.data());
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), std::string("^dcca: ") + c.message + "\n$")
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesFatal,
    ::testing::Values(fatal_case{"EmptyFirstFile", "", "1", true, "no data read"},
                      fatal_case{"HeaderFirst", "time value\n1 2\n", "1 2", true, "no data read"},
                      fatal_case{"SecondShorter", "1 2 3 4", "1 2 3", false,
                                 "the second series holds fewer values than the first"},
                      fatal_case{"WordInSecond", "1 2 3 4", "1 2 x 4", false,
                                 "the second series holds fewer values than the first"},
                      fatal_case{"EmptySecond", "1 2 3 4", "", false,
                                 "the second series holds fewer values than the first"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SeriesFiles, FileThatNoLongerOpens)
{
    set("1 2 3", "1 2 3");
    string1 = dir.file("gone");
    EXPECT_EXIT(input(), ::testing::ExitedWithCode(1),
                "^dcca: cannot open '.*/gone': No such file or directory\n$");
    string1 = dir.file("a");
    string2 = dir.file("gone");
    std::vector<double> x(4), y(4);
    EXPECT_EXIT(read_series(3, x.data(), y.data()), ::testing::ExitedWithCode(1),
                "^dcca: cannot open '.*/gone': No such file or directory\n$");
}

TEST(ProgramName, LastPathComponent)
{
    const char *cases[][2] = {{"/usr/local/bin/dcca", "dcca"},
                              {"./build/dcca-reference", "dcca-reference"},
                              {"prog", "prog"},
                              {"", "dcca"},
                              {"dir/", "dcca"},
                              {nullptr, "dcca"}};
    for (const auto &c : cases) {
        set_pname(c[0]);
        EXPECT_EQ(pname, c[1]) << (c[0] ? c[0] : "(null)");
    }
    set_pname("dcca");
}

} // namespace
