// End-to-end: the dialogue, the tables of a complete run and every failure
// of a run, through the built program with piped answers.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"

namespace
{

// Starts the built program in a fresh folder, gives it the names of two series and four result
// files, and compares the exit status, the output streams and the files left behind with expected
// text. The first two results hold one fluctuation column per series, the third the cross form and
// the fourth the correlation with its spread. Failures that end a run with status 1 are mostly
// rows of one table sharing a single test body; the separate tests vary the answers, series
// lengths and file states. The last two check scaling exponents and compare three builds. Tests
// share only constants, so their order does not matter.
TEST(Run, SixteenPointsExactTables)
{
    // The cross value is a mean product, not a root: for equal series it is 3.5, the square of
    // 1.870829, and rho is 3.5 / (1.870829 * 1.870829) = 1. Negating the second series flips both
    // signs but leaves the two single-series tables as they are.
    const struct {
        double sign;
        const char *dcca;
        const char *rho;
    } cases[] = {{1, "4 3.500000\n", "4 1.000000 0.000000\n"},
                 {-1, "4 -3.500000\n", "4 -1.000000 0.000000\n"}};
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir.file("a"), odd_series());
        write_file(dir.file("b"), odd_series(c.sign));
        const run_result r = run_program(dir, "a\nb\nd1\nd2\nd3\nd4\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, all_prompts());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir.file("d1")), "4 1.870829\n");
        EXPECT_EQ(read_file(dir.file("d2")), "4 1.870829\n");
        EXPECT_EQ(read_file(dir.file("d3")), c.dcca);
        EXPECT_EQ(read_file(dir.file("d4")), c.rho);
    }
}

struct failure_case {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char *name;
    const char *first;  // contents of file a (nullptr: no such file)
    const char *second; // contents of file b
    // May stop early on purpose: the cases with missing answers depend on the exact number of
    // words given here.
    std::string answers;
    // The whole of standard output, which also shows how far the dialogue got before the failure.
    std::string out;
    std::string err;
    // files that must be in the folder afterwards, with their contents
    std::vector<std::pair<std::string, std::string>> files;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// failure_case; without it a failing case would be printed as raw bytes.
void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

class Failure : public ::testing::TestWithParam<failure_case>
{
};

// Builds the folder from the case, runs once, then checks both the contents of the listed files
// and that no other file is there.
TEST_P(Failure, ReportsAndEndsWithStatusOne)
{
    const failure_case &c = GetParam();
    scratch_dir dir;
    // A null pointer and an empty string differ here: null leaves the file out, so that opening it
    // fails, while "" creates an empty file that opens but holds no data.
    if (c.first)
        write_file(dir.file("a"), c.first);
    if (c.second)
        write_file(dir.file("b"), c.second);
    // Many cases name this file as their first result. Finding "kept" in it afterwards proves that
    // the run failed before it opened, and so emptied, any result file.
    write_file(dir.file("old"), "kept\n");
    const run_result r = run_program(dir, c.answers);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> want;
    for (const auto &f : c.files) {
        want.push_back(f.first);
        EXPECT_EQ(read_file(dir.file(f.first)), f.second) << f.first;
    }
    // The cases list their files in any order, for example a, b, old, d1, while the comparison
    // below needs a, b, d1, old.
    std::sort(want.begin(), want.end());
    // Comparing the full list also catches a file that should not exist, such as a d3 created
    // after d2 could not be.
    EXPECT_EQ(listing(dir), want);
}

// The cases below hold c_str() pointers into these two strings, so the strings must be defined
// before the cases and stay unchanged for the whole program.
const std::string series16 = odd_series();
const std::string series100 = noise_text(5, 100);
// Built from series16, so they must come after it: objects in one source file are initialised from
// top to bottom.
const std::pair<std::string, std::string> kept_a{"a", series16}, kept_b{"b", series16},
    kept_old{"old", "kept\n"};

// The expected output places each check in the dialogue. A series file is opened right after its
// own answer, so a bad first name stops at the first prompt although five more answers are
// waiting. Clashing result names are reported only after all six prompts and leave no result file.
// An uncreatable second result leaves the first behind, empty, and the later ones are never
// created.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, Failure,
    ::testing::Values(
        failure_case{"FirstDoesNotOpen",
                     nullptr,
                     series16.c_str(),
                     "missing b old d2 d3 d4\n",
                     std::string(P1) + "Error opening the first file\n",
                     "dcca: cannot open 'missing': No such file or directory\n",
                     {kept_b, kept_old}},
        failure_case{"FirstIsAFolder",
                     series16.c_str(),
                     series16.c_str(),
                     ". b old d2 d3 d4\n",
                     std::string(P1) + "Error opening the first file\n",
                     "dcca: cannot open '.': Is a directory\n",
                     {kept_a, kept_b, kept_old}},
        failure_case{"SecondDoesNotOpen",
                     series16.c_str(),
                     nullptr,
                     "a missing old d2 d3 d4\n",
                     std::string(P1) + P2 + "Error opening the second file\n",
                     "dcca: cannot open 'missing': No such file or directory\n",
                     {kept_a, kept_old}},
        failure_case{"NoInputAtAll",
                     series16.c_str(),
                     series16.c_str(),
                     "",
                     std::string(P1) + "Error opening the first file\n",
                     "dcca: standard input ended after 0 of 6 answers\n",
                     {kept_a, kept_b, kept_old}},
        failure_case{"InputEndsAfterTheSeries",
                     series16.c_str(),
                     series16.c_str(),
                     "a b",
                     std::string(P1) + P2 + R1,
                     "dcca: standard input ended after 2 of 6 answers\n",
                     {kept_a, kept_b, kept_old}},
        failure_case{"InputEndsInResultDialogue",
                     series16.c_str(),
                     series16.c_str(),
                     "a b old",
                     std::string(P1) + P2 + R1 + R2,
                     "dcca: standard input ended after 3 of 6 answers\n",
                     {kept_a, kept_b, kept_old}},
        failure_case{"EmptyFirstSeries",
                     "",
                     series16.c_str(),
                     "a b old d2 d3 d4\n",
                     std::string(P1) + P2,
                     "dcca: no data read\n",
                     {{"a", ""}, kept_b, kept_old}},
        failure_case{"HeaderFirst",
                     "time value\n1 2\n",
                     series16.c_str(),
                     "a b old d2 d3 d4\n",
                     std::string(P1) + P2,
                     "dcca: no data read (line 1: 'time' is not a number)\n",
                     {{"a", "time value\n1 2\n"}, kept_b, kept_old}},
        failure_case{"ByteOrderMarkFirst",
                     "\xef\xbb\xbf"
                     "1 2\n",
                     series16.c_str(),
                     "a b old d2 d3 d4\n",
                     std::string(P1) + P2,
                     "dcca: no data read (line 1: '???1' is not a number)\n",
                     {{"a", "\xef\xbb\xbf"
                            "1 2\n"},
                      kept_b,
                      kept_old}},
        failure_case{"SecondSeriesShort",
                     series16.c_str(),
                     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
                     "a b old d2 d3 d4\n",
                     std::string(P1) + P2,
                     "dcca: the second series holds fewer values than the first: the file ends "
                     "(15 of 16 values read)\n",
                     {kept_a, {"b", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"}, kept_old}},
        failure_case{"SecondSeriesStopsAtAWord",
                     series16.c_str(),
                     "1 2\n3 NA 5 6 7 8 9 10 11 12 13 14 15 16",
                     "a b old d2 d3 d4\n",
                     std::string(P1) + P2,
                     "dcca: the second series holds fewer values than the first: it ends at "
                     "line 2: 'NA' is not a number (3 of 16 values read)\n",
                     {kept_a, {"b", "1 2\n3 NA 5 6 7 8 9 10 11 12 13 14 15 16"}, kept_old}},
        failure_case{"ResultIsTheFirstSeries",
                     series16.c_str(),
                     series16.c_str(),
                     "a b a d2 d3 d4\n",
                     all_prompts(),
                     "dcca: the result file 'a' is the series file 'a': no result file was "
                     "created\n",
                     {kept_a, kept_b, kept_old}},
        failure_case{"ResultIsTheSecondSeriesByAnotherPath",
                     series16.c_str(),
                     series16.c_str(),
                     "a b d1 d2 ./b d4\n",
                     all_prompts(),
                     "dcca: the result file './b' is the series file 'b': no result file was "
                     "created\n",
                     {kept_a, kept_b, kept_old}},
        failure_case{"TwoResultsAreOneFile",
                     series16.c_str(),
                     series16.c_str(),
                     "a b d1 d2 d3 ./d1\n",
                     all_prompts(),
                     "dcca: the result files 'd1' and './d1' are the same file: no result file "
                     "was created\n",
                     {kept_a, kept_b, kept_old}},
        failure_case{"ResultInMissingFolder",
                     series16.c_str(),
                     series16.c_str(),
                     "a b d1 nodir/d2 d3 d4",
                     all_prompts(),
                     "dcca: cannot create 'nodir/d2': No such file or directory\n",
                     {kept_a, kept_b, kept_old, {"d1", ""}}},
        failure_case{
            "FullDisk",
            series100.c_str(),
            series100.c_str(),
            "a b /dev/full d2 d3 d4",
            all_prompts(),
            "dcca: cannot write '/dev/full': No space left on device\n",
            {{"a", series100}, {"b", series100}, kept_old, {"d2", ""}, {"d3", ""}, {"d4", ""}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Unlike the table's full-disk case, an earlier result file is healthy here, so the test can see
// how much of it was written before the run stopped.
TEST(Run, FullDiskSecondResultStopsTheLaterOnes)
{
    // Each scale's lines are written out as soon as the scale is done, so
    // the failure shows at the first scale: DFA1 holds its line, and
    // nothing is written to the files after the failing one.
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(1, 100));
    // One file may serve as both series; only a result file that is also a series file, or two
    // results that are one file, are refused.
    const run_result r = run_program(dir, "a a d1 /dev/full d3 d4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dcca: cannot write '/dev/full': No space left on device\n");
    const std::string d1 = read_file(dir.file("d1"));
    EXPECT_EQ(d1.substr(0, 2), "4 ");
    EXPECT_EQ(std::count(d1.begin(), d1.end(), '\n'), 1);
    EXPECT_EQ(read_file(dir.file("d3")), "");
    EXPECT_EQ(read_file(dir.file("d4")), "");
}

// Answers are words separated by any white space, so line breaks carry no meaning.
TEST(Run, AnswersOnOneLineEqualAnswersOnSixLines)
{
    scratch_dir one, many;
    // Equal seeds give both folders the same series, so any difference in the tables must come
    // from how the answers were read.
    for (const scratch_dir *d : {&one, &many}) {
        write_file(d->file("a"), noise_text(11, 200));
        write_file(d->file("b"), noise_text(12, 200));
    }
    const run_result r1 = run_program(one, "a b d1 d2 d3 d4\n");
    // Covers leading blanks, a tab, an empty line and a last answer ended by the end of input
    // instead of a line break.
    const run_result r2 = run_program(many, "  a\n\tb\n\nd1\nd2\nd3\nd4");
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.out, all_prompts());
    EXPECT_EQ(r2.out, all_prompts());
    for (const char *f : {"d1", "d2", "d3", "d4"})
        EXPECT_EQ(read_file(one.file(f)), read_file(many.file(f))) << f;
}

// The largest scale is N/4, rounded down, and the scales begin 4, 5, 7. So 15 values give none
// (15/4 = 3), 16 to 19 give scale 4, and 20 to 27 give 4 and 5; scale 7 would need 28.
TEST(Run, SeriesLengthsAroundTheFirstScales)
{
    const struct {
        int N;
        const char *scales; // first columns of the lines, one per line
    } cases[] = {{1, ""}, {15, ""}, {16, "4\n"}, {19, "4\n"}, {20, "4\n5\n"}, {27, "4\n5\n"}};
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir.file("a"), noise_text(3, c.N));
        write_file(dir.file("b"), noise_text(4, c.N));
        const run_result r = run_program(dir, six);
        // A series too short for any scale is not a failure: the run ends with status 0 and four
        // empty files.
        EXPECT_EQ(r.status, 0) << "N = " << c.N;
        EXPECT_EQ(r.out, all_prompts());
        for (const char *f : {"d1", "d2", "d3", "d4"}) {
            // Collects the text before the first blank of each line, so two lines for scales 4 and
            // 5 become "4\n5\n", and an empty file becomes "".
            std::istringstream in(read_file(dir.file(f)));
            std::string line, firsts;
            while (std::getline(in, line))
                firsts += line.substr(0, line.find(' ')) + "\n";
            EXPECT_EQ(firsts, c.scales) << "N = " << c.N << ", " << f;
        }
    }
}

TEST(Run, ExistingResultFilesAreReplaced)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(3, 20));
    for (const char *f : {"d1", "d2", "d3", "d4"})
        write_file(dir.file(f), "an old table that is much longer than the new one\n");
    EXPECT_EQ(run_program(dir, "a a d1 d2 d3 d4").status, 0);
    for (const char *f : {"d1", "d2", "d3", "d4"}) {
        const std::string t = read_file(dir.file(f));
        EXPECT_EQ(t.substr(0, 2), "4 ") << f;
        // Twenty values give two scales, hence two lines. If the old file were overwritten without
        // being cut first, the end of its longer text would remain and add a third line end.
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << f;
    }
}

TEST(Run, LongNamesAreTakenWhole)
{
    scratch_dir dir;
    // Two folders of 200 characters push each path past 400 characters, while every single part
    // stays below the usual limit of 255 for one name.
    const std::string part(200, 'x');
    const std::string folder = part + "/" + part;
    std::filesystem::create_directories(dir.file(folder));
    const std::string a = folder + "/first-series-with-a-long-name.txt";
    // The four result names differ only in their last character, so a name cut short anywhere
    // would make them one file.
    const std::string d = folder + "/" + std::string(120, 'r');
    write_file(dir.file(a), odd_series());
    const run_result r =
        run_program(dir, a + " " + a + " " + d + "1 " + d + "2 " + d + "3 " + d + "4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file(d + "1")), "4 1.870829\n");
    EXPECT_EQ(read_file(dir.file(d + "4")), "4 1.000000 0.000000\n");
}

// Once the second series has given as many values as the first, reading stops. The 400 further
// values must not change a table, and the trailing words must not be reported as bad numbers.
TEST(Run, SecondSeriesIsReadForNValuesOnly)
{
    scratch_dir exact, longer;
    for (const scratch_dir *d : {&exact, &longer})
        write_file(d->file("a"), noise_text(21, 150));
    write_file(exact.file("b"), noise_text(22, 150));
    write_file(longer.file("b"), noise_text(22, 150) + noise_text(23, 400) + "trailing words\n");
    EXPECT_EQ(run_program(exact, six).status, 0);
    EXPECT_EQ(run_program(longer, six).status, 0);
    for (const char *f : {"d1", "d2", "d3", "d4"})
        EXPECT_EQ(read_file(exact.file(f)), read_file(longer.file(f))) << f;
}

// A series of zeros has no fluctuation, so its own column and the cross column are 0 and rho
// becomes 0/0. That is printed as nan, and the run still succeeds. Forty values allow scales up to
// 10, hence the four lines.
TEST(Run, ZeroSeriesGivesNanColumns)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(8, 40));
    write_file(dir.file("b"), series_text(std::vector<double>(40, 0.0)));
    EXPECT_EQ(run_program(dir, six).status, 0);
    EXPECT_EQ(read_file(dir.file("d2")), "4 0.000000\n5 0.000000\n7 0.000000\n9 0.000000\n");
    EXPECT_EQ(read_file(dir.file("d3")), "4 0.000000\n5 0.000000\n7 0.000000\n9 0.000000\n");
    EXPECT_EQ(read_file(dir.file("d4")), "4 nan nan\n5 nan nan\n7 nan nan\n9 nan nan\n");
}

// Messages start with the last part of the path the program was started by, here the symbolic
// link, and not with the name of the file it points to. Two answers are enough, because the empty
// series ends the run before a result name is needed.
TEST(Run, ProgramNameInMessagesFollowsInvocation)
{
    scratch_dir dir;
    write_file(dir.file("a"), "");
    std::filesystem::create_symlink(DCCA_EXE, dir.file(".tool"));
    const run_result r = run_program(dir, "a a", dir.file(".tool"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ".tool: no data read\n");
}

TEST(Run, ArraysThatDoNotFitEndTheRunBeforeAnyResultPrompt)
{
#ifdef DCCA_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    scratch_dir dir;
    std::string ones;
    // One short line per value keeps the file small, at 4 MB, while the arrays needed to hold the
    // values far exceed the limit.
    for (int i = 0; i < 2000000; ++i)
        ones += "1\n";
    write_file(dir.file("a"), ones);
    // five arrays of 2,000,001 doubles need 80 MB; allow 40 MB
    const run_result r = run_program(dir, "a a d1 d2 d3 d4", DCCA_EXE, "ulimit -v 40000 && ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dcca: not enough memory\n");
    EXPECT_EQ(r.out, std::string(P1) + P2);
    // All four result names were supplied, yet only the input exists: memory is claimed before the
    // first result prompt.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"a"});
}

// Least-squares slope of log F against log n over every line of a table.
double exponent(const std::string &table)
{
    // Expects exactly two columns; a third would be taken for the next n. Every value must be
    // above zero for its logarithm, and at least two different n are needed, or the division below
    // is 0/0.
    std::istringstream in(table);
    double n, f, sx = 0, sy = 0, sxx = 0, sxy = 0;
    int m = 0;
    while (in >> n >> f) {
        const double lx = std::log(n), ly = std::log(f);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
        ++m;
    }
    // For the lines "4 2" and "16 4", in units of log 2, the sums are sx = 6, sy = 3, sxx = 20 and
    // sxy = 10, giving (20 - 18) / (40 - 36) = 0.5.
    return (m * sxy - sx * sy) / (m * sxx - sx * sx);
}

// Uncorrelated noise has exponent 0.5, and summing a series raises its exponent by one, so the
// running sum should give about 1.5. The fixed seed makes the measured slopes repeatable.
TEST(Science, WhiteNoiseAndItsRunningSum)
{
    scratch_dir dir;
    lcg g{2026};
    std::vector<double> noise(4096), walk(4096);
    double s = 0;
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = g.gauss();
        s += noise[i];
        walk[i] = s;
    }
    write_file(dir.file("a"), series_text(noise));
    write_file(dir.file("b"), series_text(walk));
    // Stops the test here on failure, since a slope fitted to missing tables would mean nothing.
    ASSERT_EQ(run_program(dir, six).status, 0);
    EXPECT_NEAR(exponent(read_file(dir.file("d1"))), 0.5, 0.1);
    // Over all scales up to N/4 the linear detrending of a finite random
    // walk gives 1.37 to 1.46 depending on the draw, hence the wider band.
    EXPECT_NEAR(exponent(read_file(dir.file("d2"))), 1.5, 0.15);

    // a series against itself
    ASSERT_EQ(run_program(dir, "a a e1 e2 e3 e4").status, 0);
    EXPECT_EQ(read_file(dir.file("e1")), read_file(dir.file("e2")));
    std::istringstream in(read_file(dir.file("e4")));
    // Read as text, so the comparison covers the printed digits and not merely a nearby number.
    std::string n, rho, spread;
    // Without this count an empty table would pass, as the loop would check nothing.
    int lines = 0;
    while (in >> n >> rho >> spread) {
        EXPECT_EQ(rho, "1.000000") << "scale " << n;
        EXPECT_EQ(spread, "0.000000") << "scale " << n;
        ++lines;
    }
    EXPECT_EQ(lines, 38); // scales 4 to 1011
}

// Runs the same input through each executable and compares the finished files byte for byte, so a
// difference in rounding counts as soon as it reaches a printed digit.
TEST(Variants, TunedPortableAndPerBoxBuildsWriteTheSameBytes)
{
    const std::vector<std::string> exes = {DCCA_EXE, DCCA_PORTABLE_EXE, DCCA_REFERENCE_EXE};
    std::vector<std::string> tables;
    for (const std::string &exe : exes) {
        scratch_dir dir;
        // Seeded anew for each executable, so that all three read identical series.
        lcg g{77};
        std::vector<double> x(3001), y(3001);
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = g.gauss() * 1e6;
            // The second series is 0.3 of the first plus noise some 300,000 times smaller. Large
            // values with a correlation close to 1 leave little room for rounding differences to
            // hide.
            y[i] = 0.3 * x[i] + g.gauss();
        }
        write_file(dir.file("a"), series_text(x));
        write_file(dir.file("b"), series_text(y));
        ASSERT_EQ(run_program(dir, six, exe).status, 0) << exe;
        std::string all;
        // The separator marks where each table ends, so a line that moved from one file to the
        // next would still show as a difference.
        for (const char *f : {"d1", "d2", "d3", "d4"})
            all += read_file(dir.file(f)) + "--\n";
        tables.push_back(all);
    }
    EXPECT_EQ(tables[0], tables[1]) << "tuned and portable builds differ";
    EXPECT_EQ(tables[0], tables[2]) << "fast and per-box evaluations differ";
}

} // namespace
