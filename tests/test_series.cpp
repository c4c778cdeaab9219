// Series input: the counting rules, the note on an early end, both reads and
// the fatal errors.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "series/series.h"
#include "test_util.h"

namespace
{

// Gives each test two series files in a scratch folder. input() and read_series() take no path, so
// the globals string1 and string2 tell them what to read.
class SeriesFiles : public ::testing::Test
{
  protected:
    scratch_dir dir;
    // Rewrites both files and points both globals at them again, so it can be called once per case
    // in a loop.
    void set(const std::string &first, const std::string &second)
    {
        write_file(dir.file("a"), first);
        write_file(dir.file("b"), second);
        string1 = dir.file("a");
        string2 = dir.file("b");
    }
};

struct count_case {
    const char *text;
    int32_t count;
    const char *note; // what the note on standard error says, "" for none
    const char *why;
};

// The counting rules, and the note that the first series stopped early:
// each text as the first file, N and standard error afterwards.
TEST_F(SeriesFiles, CountingRulesAndEarlyEndNote)
{
    const std::string long_word(60, 'w');
    // The word has 60 letters but the note quotes 40, so this expects the cut as well as the
    // wording.
    const std::string long_note = "dcca: note: the first series ends at line 1: '" +
                                  std::string(40, 'w') + "' is not a number (1 values read)\n";
    // Kept in a named string because the table below stores only the pointer from c_str(), which
    // must stay valid through the loop; long_note is named for the same reason.
    const std::string with_long_word = "7 " + long_word + " 8";
    // A count can exceed the number of words: "1.2.3 4" gives 1.2, then .3, then 4, so three
    // values.
    const count_case cases[] = {
        {"1 2 3\n4\n\n5\n", 5, "", "lines carry no meaning, empty lines neither"},
        {"1\t2\r\n3\v4\f5", 5, "", "every whitespace character separates"},
        {"1 2 3", 3, "", "the end of the file without a line end"},
        {"1,2,3", 1,
         "dcca: note: the first series ends at line 1: ',2,3' is not a number (1 values read)\n",
         "a comma ends the series"},
        {"1 2\nword 3 4", 2,
         "dcca: note: the first series ends at line 2: 'word' is not a number (2 values read)\n",
         "a word ends the series"},
        {"1.5abc 2", 1,
         "dcca: note: the first series ends at line 1: 'abc' is not a number (1 values read)\n",
         "a number is read up to where it ends, then the letters end it"},
        {"-1.5e2 +3 .5 7.", 4, "", "signs, exponents and bare points"},
        {"1.2.3 4", 3, "", "the longest stretch that forms a number"},
        {"inf -infinity nan 0x1p3", 4, "", "every form that %lf accepts"},
        {with_long_word.c_str(), 1, long_note.c_str(), "the token is cut to 40 characters"},
    };
    for (const count_case &c : cases) {
        set(c.text, "");
        double *x = nullptr;
        ::testing::internal::CaptureStderr();
        const int32_t N = input(&x);
        // The whole captured text is compared, so a case with an empty note also demands that
        // input() prints nothing.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.note) << c.why;
        EXPECT_EQ(N, c.count) << c.why << ": \"" << c.text << "\"";
        // input() hands over the array and the caller releases it with free().
        std::free(x);
    }
}

TEST_F(SeriesFiles, ReadsBothSeriesInFileOrder)
{
    set("1 2 3\n4\n\n-1.5e2\n", "10 20 30 40 50 60 70");
    double *xp = nullptr;
    const int32_t N = input(&xp);
    ASSERT_EQ(N, 5);
    // Values sit at indices 1 to N, so the copy starts at xp + 1 and ends before xp + N + 1;
    // element 0 holds no value.
    const std::vector<double> x(xp + 1, xp + N + 1);
    std::free(xp);
    // One element more than N for the unused index 0. The filler -7.0 must still be there
    // afterwards, which shows that read_series leaves y[0] alone.
    std::vector<double> y(N + 1, -7.0);
    read_series(N, y.data());
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4, -150}));
    // the second file is read for N values only
    EXPECT_EQ(y, (std::vector<double>{-7.0, 10, 20, 30, 40, 50}));
}

TEST_F(SeriesFiles, SameFileForBothSeries)
{
    set("0.1 0.2 0.3", "");
    // Both globals name one file, so read_series has to start again at its beginning and not where
    // input() stopped.
    string2 = string1;
    double *x = nullptr;
    const int32_t N = input(&x);
    std::vector<double> y(N + 1);
    read_series(N, y.data());
    // Compares bit patterns, so the two ways of reading must round 0.1, 0.2 and 0.3 identically.
    for (int i = 1; i <= N; ++i)
        EXPECT_EQ(bits(x[i]), bits(y[i]));
    std::free(x);
}

TEST_F(SeriesFiles, NonFiniteValuesAreTakenAsTheyAre)
{
    set("inf -inf nan 1", "1 2 3 4");
    double *x = nullptr;
    const int32_t N = input(&x);
    ASSERT_EQ(N, 4);
    EXPECT_EQ(x[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(x[2], -std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(x[3]));
    std::free(x);
}

struct fatal_case {
    // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *first;
    const char *second;
    bool count_only; // the failure comes from input(), not read_series()
    const char *message;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the raw
// bytes of the struct.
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
    // Runs in the child process that EXPECT_EXIT starts, so the exit does not end the test
    // program. If input() returns in a count_only case, the lambda returns too and the check fails
    // for want of an exit.
    auto run = [&] {
        double *x = nullptr;
        const int32_t N = input(&x);
        if (c.count_only)
            return;
        std::vector<double> y(N + 1);
        read_series(N, y.data());
    };
    // The anchors make the message all that may appear on standard error. With "time value" first,
    // for instance, "no data read" must come without an early-end note before it.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), std::string("^dcca: ") + c.message + "\n$")
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesFatal,
    ::testing::Values(fatal_case{"EmptyFirstFile", "", "1", true, "no data read"},
                      fatal_case{"HeaderFirst", "time value\n1 2\n", "1 2", true, "no data read"},
                      fatal_case{"WhitespaceOnly", " \n\t\n", "1 2", true, "no data read"},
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
    // set() never creates this name, so opening it fails with ENOENT, whose text ends the expected
    // message.
    string1 = dir.file("gone");
    double *x = nullptr;
    EXPECT_EXIT(input(&x), ::testing::ExitedWithCode(1),
                "^dcca: cannot open '.*/gone': No such file or directory\n$");
    string1 = dir.file("a");
    string2 = dir.file("gone");
    // Room for N = 3 values at indices 1 to 3, plus the unused index 0.
    std::vector<double> y(4);
    EXPECT_EXIT(read_series(3, y.data()), ::testing::ExitedWithCode(1),
                "^dcca: cannot open '.*/gone': No such file or directory\n$");
    // a folder opens for reading but holds no text
    string1 = dir.path();
    EXPECT_EXIT(input(&x), ::testing::ExitedWithCode(1),
                "^dcca: cannot open '.*': Is a directory\n$");
}

TEST(ProgramName, LastPathComponent)
{
    // A path with nothing after its last slash, an empty string and a null pointer all fall back
    // to "dcca".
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
    // pname is global and outlives this test, so it is put back whatever the last case left in it.
    set_pname("dcca");
}

} // namespace
