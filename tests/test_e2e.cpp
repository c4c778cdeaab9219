// End-to-end: the built program in a scratch folder, answers piped to its
// standard input; checks standard output bytes, standard error, the exit
// status and the result files.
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

#include "test_util.h"

namespace
{

const char *const P1 = "Enter the name of the first time series (ASCII FILE) to be read:\n";
// The prompts are compared byte for byte, so the doubled colon and the second line about N points
// belong to the expected text.
const char *const P2 = "Enter the name of the second time series (ASCII FILE) to be read::\n"
                       "(....with N points):\n";
const char *const R1 = "Name for DFA1:\n";
const char *const R2 = "Name for DFA2:\n";
const char *const R3 = "Name for DCCA (F2_DCCA):\n";
const char *const R4 = "Name for DCCA cross-correlation:\n";

// What standard output holds once the dialogue has reached its sixth question. The answers come
// from a file, so no echo of them stands between the prompts.
std::string all_prompts()
{
    return std::string(P1) + P2 + R1 + R2 + R3 + R4;
}

struct run_result {
    std::string out;
    std::string err;
    // The exit status, or -1 when the shell did not exit normally. The tests expect 0, 1 or 2, so
    // a check against -1 fails.
    int status;
};

// Runs `exe` in `dir` with `answers` as its standard input, after the shell
// commands `setup`. The captured streams go to dot files, which the folder
// listings below leave out.
run_result run_program(const scratch_dir &dir, const std::string &answers,
                       const std::string &exe = DCCA_EXE, const std::string &setup = "",
                       const std::string &args = "")
{
    write_file(dir.file(".stdin"), answers);
    // The setup text stands directly before the quoted program path, so a command in it has to
    // bring its own "&& ", as the ulimit test does. The arguments are left for the shell to split:
    // "-t ''" reaches the program as two arguments, the second one empty. Folder and program path
    // are in single quotes and must not contain one.
    const std::string cmd = "cd '" + dir.path() + "' && " + setup + "'" + exe + "' " + args +
                            " < .stdin > .stdout 2> .stderr";
    const int st = std::system(cmd.c_str());
    run_result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(dir.file(".stdout"));
    r.err = read_file(dir.file(".stderr"));
    return r;
}

// The names of the files in `dir` that do not start with a dot, sorted.
std::vector<std::string> listing(const scratch_dir &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name[0] != '.')
            names.push_back(name);
    }
    // A directory is iterated in no fixed order; the tests compare this list with sorted names.
    std::sort(names.begin(), names.end());
    return names;
}

// The series 2i - 17, i = 1..16: its profile is k^2 - 16k exactly.
std::string odd_series(double sign = 1)
{
    // The values run from -15 to 15 in steps of 2. With sign = -1 each is negated, which negates
    // the profile too.
    std::vector<double> v;
    for (int i = 1; i <= 16; ++i)
        v.push_back(sign * (2 * i - 17));
    return series_text(v);
}

// The text depends on the seed and N alone, so tests get equal files by repeating a seed and
// independent ones by changing it.
std::string noise_text(uint64_t seed, int N)
{
    lcg g{seed};
    std::vector<double> v(N);
    for (double &x : v)
        x = g.gauss();
    return series_text(v);
}

// The usual six answers: the two series, then the files for DFA1, DFA2, DCCA and the
// cross-correlation.
const char *const six = "a b d1 d2 d3 d4\n";

TEST(Run, SixteenPointsExactTables)
{
    // Sixteen values admit one scale, n = 4, because the next one, 5, is above 16/4. Each of its
    // 12 boxes has a residual sum of 14, so F^2 is 14/4 = 3.5 and both DFA files show its root,
    // 1.870829. Negating the second series changes the sign of the covariance and of rho but
    // leaves DFA2 as it is.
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

// One run that must fail: what is in the folder, what is answered, and what must be left behind on
// both streams and on disk.
struct failure_case {
    const char *name;
    const char *first;  // contents of file a (nullptr: no such file)
    const char *second; // contents of file b
    std::string answers;
    // A prompt is written before its answer is read, so the prompts in this text show how far the
    // dialogue got.
    std::string out;
    std::string err;
    // files that must be in the folder afterwards, with their contents
    std::vector<std::pair<std::string, std::string>> files;
};

void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

class Failure : public ::testing::TestWithParam<failure_case>
{
};

// The file "old" exists before the run, and many cases name it as a result. If the program opened
// its result files before it had checked the input, "old" would be emptied and its contents would
// no longer match. The listing is compared as a whole, so a stray new file fails the test as
// surely as a lost one.
TEST_P(Failure, ReportsAndEndsWithStatusOne)
{
    const failure_case &c = GetParam();
    scratch_dir dir;
    if (c.first)
        write_file(dir.file("a"), c.first);
    if (c.second)
        write_file(dir.file("b"), c.second);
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
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(dir), want);
}

// The cases below keep bare pointers into these strings, so the strings have to live as long as
// the tests run; a temporary in their place would leave the pointers dangling.
const std::string series16 = odd_series();
const std::string series100 = noise_text(5, 100);
const std::pair<std::string, std::string> kept_a{"a", series16}, kept_b{"b", series16},
    kept_old{"old", "kept\n"};

// The cases follow the order of the run. A file that does not open ends the dialogue at its own
// prompt; unusable data is reported after both names are known but before any result name is asked
// for; clashing result names are found after the sixth answer and before a file is created. Files
// are created in order, so with "nodir/d2" d1 exists, empty, and d3 and d4 do not. /dev/full opens
// normally and fails only on writing, so there the other three files exist and are empty.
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

TEST(Run, FullDiskSecondResultStopsTheLaterOnes)
{
    // Each scale's lines are written out as soon as the scale is done, so
    // the failure shows at the first scale: DFA1 holds its line, and
    // nothing is written to the files after the failing one.
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(1, 100));
    // Both series may come from one file; only clashes that involve a result file are refused.
    const run_result r = run_program(dir, "a a d1 /dev/full d3 d4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dcca: cannot write '/dev/full': No space left on device\n");
    const std::string d1 = read_file(dir.file("d1"));
    EXPECT_EQ(d1.substr(0, 2), "4 ");
    // A single newline means that the line of scale 4 is complete and that scale 5 was not
    // written, although 100 values admit nine scales.
    EXPECT_EQ(std::count(d1.begin(), d1.end(), '\n'), 1);
    EXPECT_EQ(read_file(dir.file("d3")), "");
    EXPECT_EQ(read_file(dir.file("d4")), "");
}

TEST(Run, AnswersOnOneLineEqualAnswersOnSixLines)
{
    scratch_dir one, many;
    for (const scratch_dir *d : {&one, &many}) {
        write_file(d->file("a"), noise_text(11, 200));
        write_file(d->file("b"), noise_text(12, 200));
    }
    const run_result r1 = run_program(one, "a b d1 d2 d3 d4\n");
    // Leading blanks, a tab, an empty line and a missing final newline must all count as mere
    // separators between the names.
    const run_result r2 = run_program(many, "  a\n\tb\n\nd1\nd2\nd3\nd4");
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.out, all_prompts());
    EXPECT_EQ(r2.out, all_prompts());
    for (const char *f : {"d1", "d2", "d3", "d4"})
        EXPECT_EQ(read_file(one.file(f)), read_file(many.file(f))) << f;
}

TEST(Run, SeriesLengthsAroundTheFirstScales)
{
    // The admission limit is N/4 with its fraction: 19 gives 4.75 and admits only 4, while 20
    // gives 5 and admits 5 as well. Below 16 values no scale fits, and the run still succeeds with
    // four empty files.
    const struct {
        int N;
        const char *scales; // first columns of the lines, one per line
    } cases[] = {{1, ""}, {15, ""}, {16, "4\n"}, {19, "4\n"}, {20, "4\n5\n"}, {27, "4\n5\n"}};
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir.file("a"), noise_text(3, c.N));
        write_file(dir.file("b"), noise_text(4, c.N));
        const run_result r = run_program(dir, six);
        EXPECT_EQ(r.status, 0) << "N = " << c.N;
        EXPECT_EQ(r.out, all_prompts());
        for (const char *f : {"d1", "d2", "d3", "d4"}) {
            std::istringstream in(read_file(dir.file(f)));
            std::string line, firsts;
            // Keeps the text before the first blank of each line, which is the scale; the
            // statistics depend on the noise and are not looked at here.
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
    // The old line is longer than the two new lines together. Without truncation its tail, newline
    // included, would remain behind them and the count below would be 3 instead of 2.
    for (const char *f : {"d1", "d2", "d3", "d4"})
        write_file(dir.file(f), "an old table that is much longer than the new one\n");
    EXPECT_EQ(run_program(dir, "a a d1 d2 d3 d4").status, 0);
    for (const char *f : {"d1", "d2", "d3", "d4"}) {
        const std::string t = read_file(dir.file(f));
        EXPECT_EQ(t.substr(0, 2), "4 ") << f;
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << f;
    }
}

TEST(Run, LongNamesAreTakenWhole)
{
    scratch_dir dir;
    // Each path component stays under the 255 bytes that common file systems allow, so the length
    // comes from nesting. The series name passes 400 bytes and the result names 500, which a short
    // fixed buffer would cut off.
    const std::string part(200, 'x');
    const std::string folder = part + "/" + part;
    std::filesystem::create_directories(dir.file(folder));
    const std::string a = folder + "/first-series-with-a-long-name.txt";
    const std::string d = folder + "/" + std::string(120, 'r');
    write_file(dir.file(a), odd_series());
    const run_result r =
        run_program(dir, a + " " + a + " " + d + "1 " + d + "2 " + d + "3 " + d + "4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file(d + "1")), "4 1.870829\n");
    EXPECT_EQ(read_file(dir.file(d + "4")), "4 1.000000 0.000000\n");
}

TEST(Run, SecondSeriesIsReadForNValuesOnly)
{
    scratch_dir exact, longer;
    for (const scratch_dir *d : {&exact, &longer})
        write_file(d->file("a"), noise_text(21, 150));
    write_file(exact.file("b"), noise_text(22, 150));
    // The first 150 values are those of the other folder's file. What follows, 400 more values and
    // then words that are no numbers, must change neither the tables nor the exit status.
    write_file(longer.file("b"), noise_text(22, 150) + noise_text(23, 400) + "trailing words\n");
    EXPECT_EQ(run_program(exact, six).status, 0);
    EXPECT_EQ(run_program(longer, six).status, 0);
    for (const char *f : {"d1", "d2", "d3", "d4"})
        EXPECT_EQ(read_file(exact.file(f)), read_file(longer.file(f))) << f;
}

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

TEST(Run, ProgramNameInMessagesFollowsInvocation)
{
    scratch_dir dir;
    write_file(dir.file("a"), "");
    // The program is started through a link by its path, and the message must carry only the last
    // part of that path. An empty series is the quickest way to get a message. The link's own name
    // starts with a dot, like the other helper files.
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
    for (int i = 0; i < 2000000; ++i)
        ones += "1\n";
    write_file(dir.file("a"), ones);
    // five arrays of 2,000,001 doubles need 80 MB; allow 40 MB
    const run_result r = run_program(dir, "a a d1 d2 d3 d4", DCCA_EXE, "ulimit -v 40000 && ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dcca: not enough memory\n");
    EXPECT_EQ(r.out, std::string(P1) + P2);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"a"});
}

// Least-squares slope of log F against log n over every line of a table.
double exponent(const std::string &table)
{
    std::istringstream in(table);
    double n, f, sx = 0, sy = 0, sxx = 0, sxy = 0;
    int m = 0;
    // Reads the numbers in pairs, so it fits only the two-column tables. F has to be positive,
    // because the logarithm of 0 would make the sums infinite.
    while (in >> n >> f) {
        const double lx = std::log(n), ly = std::log(f);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
        ++m;
    }
    // The usual closed form of the slope, (m Sxy - Sx Sy) / (m Sxx - Sx^2). With fewer than two
    // different scales the denominator is 0 and the result is not a usable number.
    return (m * sxy - sx * sy) / (m * sxx - sx * sx);
}

TEST(Science, WhiteNoiseAndItsRunningSum)
{
    // White noise has a DFA exponent of 0.5, and summing it raises the exponent by 1, so the
    // second file should show about 1.5. The seed is fixed, which makes the draw, and with it the
    // outcome, the same on each run.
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
    ASSERT_EQ(run_program(dir, six).status, 0);
    EXPECT_NEAR(exponent(read_file(dir.file("d1"))), 0.5, 0.1);
    // Over all scales up to N/4 the linear detrending of a finite random
    // walk gives 1.37 to 1.46 depending on the draw, hence the wider band.
    EXPECT_NEAR(exponent(read_file(dir.file("d2"))), 1.5, 0.15);

    // a series against itself
    ASSERT_EQ(run_program(dir, "a a e1 e2 e3 e4").status, 0);
    EXPECT_EQ(read_file(dir.file("e1")), read_file(dir.file("e2")));
    std::istringstream in(read_file(dir.file("e4")));
    std::string n, rho, spread;
    int lines = 0;
    while (in >> n >> rho >> spread) {
        EXPECT_EQ(rho, "1.000000") << "scale " << n;
        EXPECT_EQ(spread, "0.000000") << "scale " << n;
        ++lines;
    }
    // N/4 is 1024 here. The 38th scale is 1011 and the next, 1130, is too large.
    EXPECT_EQ(lines, 38); // scales 4 to 1011
}

TEST(Variants, TunedPortableAndPerBoxBuildsWriteTheSameBytes)
{
    // The program as built normally comes first and is the yardstick for the other two, so a
    // failure names the kind of build that departs from it.
    const std::vector<std::string> exes = {DCCA_EXE, DCCA_PORTABLE_EXE, DCCA_REFERENCE_EXE};
    std::vector<std::string> tables;
    for (const std::string &exe : exes) {
        scratch_dir dir;
        lcg g{77};
        std::vector<double> x(3001), y(3001);
        for (size_t i = 0; i < x.size(); ++i) {
            // Large values printed with six decimals show many more digits than small ones, so a
            // difference in rounding between the builds is more likely to reach the text.
            x[i] = g.gauss() * 1e6;
            y[i] = 0.3 * x[i] + g.gauss();
        }
        write_file(dir.file("a"), series_text(x));
        write_file(dir.file("b"), series_text(y));
        ASSERT_EQ(run_program(dir, six, exe).status, 0) << exe;
        std::string all;
        // The separator keeps the four tables apart in the joined text, so a line that moved from
        // the end of one table to the start of the next would still be noticed.
        for (const char *f : {"d1", "d2", "d3", "d4"})
            all += read_file(dir.file(f)) + "--\n";
        tables.push_back(all);
    }
    EXPECT_EQ(tables[0], tables[1]) << "tuned and portable builds differ";
    EXPECT_EQ(tables[0], tables[2]) << "fast and per-box evaluations differ";
}

// ---- options ------------------------------------------------------------

struct option_case {
    const char *args; // the command line after the program's name
    int status;
    const char *out; // standard output begins with this
    const char *err; // standard error, whole
};

// The quotes make the limits of the argument text visible, which matters for cases with blanks in
// them.
void PrintTo(const option_case &c, std::ostream *os)
{
    *os << "'" << c.args << "'";
}

class Options : public ::testing::TestWithParam<option_case>
{
};

// Each command line with its status and both streams; a usage error
// writes no prompt at all and touches no file.
TEST_P(Options, StatusAndStreams)
{
    const option_case &c = GetParam();
    scratch_dir dir;
    write_file(dir.file("a"), odd_series());
    // Valid answers are supplied even where the program should stop at its options. A run that
    // wrongly went on would then show itself by prompts and result files.
    const run_result r = run_program(dir, "a a d1 d2 d3 d4\n", DCCA_EXE, "", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out);
    // The expected beginning is empty for a usage error, and an empty beginning matches whatever
    // was written, so the emptiness of the whole output needs a check of its own.
    if (c.status == 2) {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    // Only the cases that expect the first prompt run to the end. Help, version and the usage
    // errors must leave the folder with its single series file.
    if (c.status != 0 || std::string(c.out) != P1) {
        EXPECT_EQ(listing(dir), std::vector<std::string>{"a"});
    } else { // a whole run: the tables of a run without options
        EXPECT_EQ(r.out, all_prompts());
        EXPECT_EQ(read_file(dir.file("d1")), "4 1.870829\n");
        EXPECT_EQ(read_file(dir.file("d4")), "4 1.000000 0.000000\n");
    }
}

const char *const try_help = "Try 'dcca --help'.\n";

// Zero is a number outside the range, so its message states the range; 'x', '-3' and the empty
// text are refused as not being a thread count at all. The last three cases are valid and cover
// the separate, the "=" and the attached form of the thread count, with --fast on either side.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    ::testing::Values(
        option_case{"--help", 0, "Usage: dcca [OPTION]...\n", ""},
        option_case{"-h", 0, "Usage: dcca [OPTION]...\n", ""},
        option_case{"--version", 0, "dcca 1.1.0\n", ""},
        option_case{"-t 0", 2, "",
                    "dcca: invalid number of threads: '0' (from 1 to 4096)\nTry 'dcca --help'.\n"},
        option_case{"-t x", 2, "", "dcca: invalid number of threads: 'x'\nTry 'dcca --help'.\n"},
        option_case{"-t ''", 2, "", "dcca: invalid number of threads: ''\nTry 'dcca --help'.\n"},
        option_case{"--threads=-3", 2, "",
                    "dcca: invalid number of threads: '-3'\nTry 'dcca --help'.\n"},
        option_case{"-t", 2, "", "dcca: option requires an argument -- 't'\nTry 'dcca --help'.\n"},
        option_case{"--threads", 2, "",
                    "dcca: option '--threads' requires an argument\nTry 'dcca --help'.\n"},
        option_case{"--frobnicate", 2, "",
                    "dcca: unrecognized option '--frobnicate'\nTry 'dcca --help'.\n"},
        option_case{"-q", 2, "", "dcca: invalid option -- 'q'\nTry 'dcca --help'.\n"},
        option_case{"--fast=yes", 2, "",
                    "dcca: option '--fast' doesn't allow an argument\nTry 'dcca --help'.\n"},
        option_case{"a", 2, "",
                    "dcca: unexpected argument 'a' (the file names are asked for on standard "
                    "input)\nTry 'dcca --help'.\n"},
        option_case{"-t 2 --fast extra", 2, "",
                    "dcca: unexpected argument 'extra' (the file names are asked for on standard "
                    "input)\nTry 'dcca --help'.\n"},
        option_case{"-t 3", 0, P1, ""}, option_case{"--threads=2 --fast", 0, P1, ""},
        option_case{"--fast -t2", 0, P1, ""}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so each other character
        // becomes an underscore. The index at the end keeps names apart when two command lines
        // differ only in such characters.
        std::string name;
        for (const char *p = info.param.args; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name + "_" + std::to_string(info.index);
    });

TEST(Options, HelpDescribesBothEvaluations)
{
    scratch_dir dir;
    // No answers are given, since help has to be printed without reading standard input.
    const run_result r = run_program(dir, "", DCCA_EXE, "", "--help");
    EXPECT_NE(r.out.find("--threads"), std::string::npos);
    EXPECT_NE(r.out.find("--fast"), std::string::npos);
    EXPECT_NE(r.out.find("box by box"), std::string::npos);
}

// ---- the same bytes for every thread count --------------------------------

std::string tables(const scratch_dir &dir, const std::string &prefix)
{
    // Joins the result files prefix1 to prefix4 in order, with a separator after each, so that one
    // comparison covers a whole run.
    std::string all;
    for (int i = 1; i <= 4; ++i)
        all += read_file(dir.file(prefix + std::to_string(i))) + "--\n";
    return all;
}

struct identity_case {
    const char *name;
    int N;
    int kind; // 0 noise, 1 walk, 2 noise with a NaN
};

void PrintTo(const identity_case &c, std::ostream *os)
{
    *os << c.name;
}

class ThreadCounts : public ::testing::TestWithParam<identity_case>
{
};

// N = 16 .. 21 put M around one block of 16 boxes; 5000 spreads its larger
// scales over several tasks. The per-box build runs on one thread.
TEST_P(ThreadCounts, SameBytesAsOneThreadAndThePerBoxBuild)
{
    const identity_case &c = GetParam();
    scratch_dir dir;
    // The seed mixes length and kind, so the cases do not work on prefixes of one and the same
    // noise.
    lcg g{static_cast<uint64_t>(c.N + 100 * c.kind)};
    std::vector<double> x(c.N), y(c.N);
    double walk = 0;
    for (int i = 0; i < c.N; ++i) {
        // The walk takes its draw at each step whatever the kind, so kinds 0 and 2 use three draws
        // per step and the walk two.
        walk += g.gauss();
        x[i] = c.kind == 1 ? walk : g.gauss();
        y[i] = 0.4 * x[i] + g.gauss();
    }
    // The NaN is put in after y has been computed from x, so y stays finite and the spoiled
    // figures are those that depend on x.
    if (c.kind == 2)
        x[c.N / 2] = std::nan("");
    write_file(dir.file("a"), series_text(x));
    write_file(dir.file("b"), series_text(y));
    // All runs share one folder and one pair of series, and the prefix gives each its own four
    // files. A prefix used twice would overwrite the tables of an earlier run, though the text
    // returned for it would remain.
    auto run = [&](const std::string &exe, const std::string &args, const std::string &prefix) {
        std::string answers = "a b";
        for (int i = 1; i <= 4; ++i) {
            answers += ' ';
            answers += prefix;
            answers += std::to_string(i);
        }
        const run_result r = run_program(dir, answers, exe, "", args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return tables(dir, prefix);
    };
    const std::string one = run(DCCA_EXE, "-t 1", "one");
    EXPECT_EQ(run(DCCA_REFERENCE_EXE, "-t 1", "ref"), one) << "the per-box build differs";
    // The --fast tables have a baseline of their own. In general they are held only to be the same
    // for each thread count, not to match the default evaluation bit for bit.
    const std::string fast_one = run(DCCA_EXE, "--fast -t 1", "fone");
    // Counts that are not powers of two split the work unevenly, and 16 is more threads than the
    // shortest series have work for; neither may show in the output.
    for (const char *t : {"2", "3", "7", "16"}) {
        EXPECT_EQ(run(DCCA_EXE, std::string("-t ") + t, std::string("t") + t), one)
            << t << " threads";
        EXPECT_EQ(run(DCCA_EXE, std::string("--fast -t ") + t, std::string("f") + t), fast_one)
            << t << " threads, --fast";
    }
    if (c.kind == 2) { // the NaN spreads over the same places in both evaluations
        EXPECT_EQ(fast_one, one);
    }
}

// At the smallest scale, 4, M is N - 4: 12 boxes for N = 16, 16 for N = 20, which is one full
// block, and 17 for N = 21, which is a block and one box more.
INSTANTIATE_TEST_SUITE_P(Table, ThreadCounts,
                         ::testing::Values(identity_case{"N16", 16, 0}, identity_case{"N17", 17, 1},
                                           identity_case{"N20", 20, 0}, identity_case{"N21", 21, 2},
                                           identity_case{"N3001Walk", 3001, 1},
                                           identity_case{"N5000Noise", 5000, 0},
                                           identity_case{"N9000Walk", 9000, 1},
                                           identity_case{"N4000Nan", 4000, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// --fast writes the lines of the default wherever the default is accurate
// to its six decimals: on the shipped examples and on generated noise (a
// profile that is a random walk loses few digits box by box).
TEST(Fast, SameLinesAsTheDefaultWhereTheDefaultIsAccurate)
{
    struct pair {
        const char *name;
        std::string x, y;
    };
    const std::string ex = std::string(DCCA_SOURCE_DIR) + "/examples/";
    // The example files are taken from the source folder and copied into the scratch folder, so
    // the runs write nothing beside the originals.
    const pair pairs[] = {{"examples", read_file(ex + "x.txt"), read_file(ex + "y.txt")},
                          {"noise N=3000", noise_text(41, 3000), noise_text(42, 3000)},
                          {"noise N=10007", noise_text(43, 10007), noise_text(44, 10007)}};
    for (const pair &p : pairs) {
        scratch_dir dir;
        write_file(dir.file("x"), p.x);
        write_file(dir.file("y"), p.y);
        EXPECT_EQ(run_program(dir, "x y d1 d2 d3 d4").status, 0);
        // The empty setup only fills its place in the call, so that --fast arrives as an argument.
        // The other prefix keeps the first run's tables for the comparison.
        EXPECT_EQ(run_program(dir, "x y f1 f2 f3 f4", DCCA_EXE, "", "--fast").status, 0);
        EXPECT_EQ(tables(dir, "f"), tables(dir, "d")) << p.name;
    }
}

// ---- notes ----------------------------------------------------------------

// The notes on standard error for series that are not what they seem; the
// run and its tables go on as they would without them.
TEST(Notes, SeriesThatAreNotWhatTheySeem)
{
    const std::string twenty = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n";
    const struct {
        const char *first;
        std::string second;
        const char *err;
        int lines; // in each result file
    } cases[] = {
        {"1 2 3\n", "1 2 3",
         "dcca: note: 3 values are too few for any scale (at least 16 are needed); the result "
         "files are empty\n",
         0},
        {"1 2 3 4 5 6 7 8 9 10\n11 12 13 14 15 16 17 18 19 20\nEND 21\n", twenty,
         "dcca: note: the first series ends at line 3: 'END' is not a number (20 values read)\n",
         2},
        {"1 2 3\n4,5\n", "1 2 3 4",
         "dcca: note: the first series ends at line 2: ',5' is not a number (4 values read)\n"
         "dcca: note: 4 values are too few for any scale (at least 16 are needed); the result "
         "files are empty\n",
         0},
        {twenty.c_str(), twenty + "21 22\n",
         "dcca: note: the second series holds 2 values more than the first; they are not used\n",
         2},
        {"1 2 3 4 5 6 7 8 9 10\n11 nan 13 14 15 inf 17 18 19 20\n", twenty,
         "dcca: note: the first series holds 2 values that are not finite (the first at line "
         "2); every figure that depends on it is nan\n",
         2},
        {twenty.c_str(), "1 2 3 4 5 6 7 8 9 10\n\n\n11 12 13 14 15 16 17 18 19 -inf\n",
         "dcca: note: the second series holds 1 value that is not finite (the first at line "
         "4); every figure that depends on it is nan\n",
         2},
        {twenty.c_str(), twenty, "", 2},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir.file("a"), c.first);
        write_file(dir.file("b"), c.second);
        const run_result r = run_program(dir, six);
        EXPECT_EQ(r.err, c.err) << c.first;
        // A note is no error: the exit status stays 0 even where the result files are empty.
        EXPECT_EQ(r.status, 0) << c.first;
        const std::string t = read_file(dir.file("d1"));
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), c.lines) << c.first;
    }
}

// A result file never takes the place of a closed standard descriptor:
// with standard output closed the prompts go nowhere, with standard error
// closed the notes do, and the tables are those of a plain run.
TEST(Run, ClosedStandardDescriptors)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(3, 40));
    write_file(dir.file("b"), "1 2 3");
    // The tables of a run with its descriptors open, against which the two runs below are
    // compared.
    const run_result plain = run_program(dir, "a a p1 p2 p3 p4\n");
    ASSERT_EQ(plain.status, 0);
    // An open() takes the lowest free descriptor. With 1 or 2 closed, the next file the program
    // opens could get that number, and prompts or notes would then be written into it.
    for (const char *closing : {">&-", "2>&-"}) {
        const std::string cmd =
            "cd '" + dir.path() + "' && echo 'a a d1 d2 d3 d4' | '" + DCCA_EXE + "' " + closing;
        const int st = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << closing;
        for (const char *f : {"1", "2", "3", "4"})
            EXPECT_EQ(read_file(dir.file(std::string("d") + f)),
                      read_file(dir.file(std::string("p") + f)))
                << closing << " d" << f;
    }
    // the too-few note with standard error closed stays out of the tables
    const std::string cmd =
        "cd '" + dir.path() + "' && echo 'b b e1 e2 e3 e4' | '" + DCCA_EXE + "' 2>&-";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("e1")), "");
}

// A FIFO as a series: opened once, so its writer is not cut off.
TEST(Run, FifoAsTheSecondSeries)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(4, 100));
    ASSERT_EQ(mkfifo(dir.file("f").c_str(), 0600), 0);
    // The writer runs in the background because opening a FIFO waits for the other end. If the
    // program closed the FIFO and opened it again, the writer could be ended by SIGPIPE or the
    // second open could wait for good; timeout turns such a wait into a failing status after 20
    // seconds.
    const std::string cmd = "cd '" + dir.path() +
                            "' && (cat a > f &) && echo 'a f d1 d2 d3 d4' | "
                            "timeout 20 '" +
                            DCCA_EXE + "' > .stdout 2> .stderr";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(dir.file(".stderr"));
    // The FIFO carried a copy of a, so the run must equal one of a against itself.
    const run_result same = run_program(dir, "a a e1 e2 e3 e4\n");
    EXPECT_EQ(read_file(dir.file("d4")), read_file(dir.file("e4")));
}

// Threads that the system will not start: the run goes on with those it
// has, says so once, and writes the bytes of a plain run. The limit on
// processes counts per user, so the child runs as "nobody" (the test must
// run as root for that; elsewhere it is skipped).
TEST(Run, ThreadsThatCannotStart)
{
#ifdef DCCA_SANITIZED
    GTEST_SKIP() << "the sanitizers' own threads change what the limit allows";
#endif
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user under RLIMIT_NPROC";
    for (const char *mode : {"", "--fast"}) {
        scratch_dir dir;
        // The child gives up root before it creates its files, so the folder has to be writable
        // for other users.
        chmod(dir.path().c_str(), 0777);
        write_file(dir.file("a"), noise_text(8, 3000));
        write_file(dir.file("b"), noise_text(9, 3000));
        // The reference run is done as root, without the limit and with the program's default
        // number of threads.
        const run_result plain = run_program(dir, "a b p1 p2 p3 p4\n", DCCA_EXE, "", mode);
        ASSERT_EQ(plain.status, 0);
        write_file(dir.file(".stdin"), "a b d1 d2 d3 d4\n");
        const pid_t pid = fork();
        // The child leaves by _exit, so it neither flushes the test program's buffers a second
        // time nor runs its exit handlers. The codes 125, 126 and 127 tell which step failed.
        if (pid == 0) {
            // The group has to change before the user: once the user is no longer root, setgid to
            // another group is refused.
            if (chdir(dir.path().c_str()) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(126);
            // On Linux the limit counts threads as well as processes. Four leaves the program its
            // main thread and at most three more, far from the 64 it is told to start.
            const rlimit few{4, 4};
            setrlimit(RLIMIT_NPROC, &few);
            // new files: the plain run's are root's
            const int in = open(".stdin", O_RDONLY);
            const int out = open(".limited-out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(".limited-err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0)
                _exit(125);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // An empty mode must not be passed on, because it would arrive as an empty argument.
            // The cast of the final null is needed since execl is variadic and expects a char
            // pointer there.
            if (*mode)
                execl(DCCA_EXE, DCCA_EXE, "-t", "64", mode, static_cast<char *>(nullptr));
            else
                execl(DCCA_EXE, DCCA_EXE, "-t", "64", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << mode << ": signal " << WTERMSIG(status);
        const std::string err = read_file(dir.file(".limited-err"));
        EXPECT_EQ(WEXITSTATUS(status), 0) << mode << err;
        // The note must stand at the very start. The number of threads that did start is not
        // checked, because other processes of the same user count against the limit too.
        EXPECT_EQ(err.rfind("dcca: note: only ", 0), 0u) << err;
        EXPECT_NE(err.find(" of 64 threads could be started (Resource temporarily unavailable); "
                           "the run goes on with "),
                  std::string::npos)
            << err;
        // One newline in the whole text means that the shortage is reported once for the run and
        // not again for each scale.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        for (const char *f : {"1", "2", "3", "4"})
            EXPECT_EQ(read_file(dir.file(std::string("d") + f)),
                      read_file(dir.file(std::string("p") + f)))
                << mode << " table " << f;
    }
}

// ---- progress -----------------------------------------------------------

// Runs the program with standard error on a pseudo-terminal and returns
// what the terminal received; with `interrupt` > 0, sends SIGINT after
// that many seconds and expects the program to end by it.
std::string run_on_terminal(const scratch_dir &dir, const std::string &args, double *seconds,
                            double interrupt = 0)
{
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const auto t0 = std::chrono::steady_clock::now();
    // The pseudo-terminal is opened before the fork so that both sides have it: the child writes
    // to the slave end, the parent reads from the master.
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        const int in = open(".stdin", O_RDONLY);
        const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(slave, 2);
        close(master);
        // With exec the shell is replaced by the program, so pid is the program's own. SIGINT then
        // goes straight to it, and waitpid reports how the program itself ended.
        const std::string cmd = "exec '" + std::string(DCCA_EXE) + "' " + args;
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the parent held the slave end open, the read below would not report the end of the
    // terminal after the child is gone, and the loop would not finish.
    close(slave);
    std::string got;
    char buf[4096];
    bool sent = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The wait ends every 50 ms when the terminal is silent, which is when the time for the
        // signal is checked. Output in between is read at once, so the program does not stall on a
        // full terminal buffer.
        if (poll(&p, 1, 50) == 0) {
            const double now =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (interrupt > 0 && !sent && now > interrupt) {
                kill(pid, SIGINT);
                sent = true;
            }
            continue;
        }
        const ssize_t k = read(master, buf, sizeof buf);
        if (k <= 0)
            break; // EIO once the child has closed the terminal
        got.append(buf, static_cast<size_t>(k));
    }
    int status = 0;
    // The time is taken after the child is reaped, so it covers the whole run and not just the
    // part that wrote to the terminal.
    waitpid(pid, &status, 0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(master);
    if (interrupt > 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return got;
}

TEST(Progress, OnATerminalOnlyAndErasedAtTheEnd)
{
#ifdef DCCA_ASAN
    GTEST_SKIP() << "timing-dependent; the plain and ThreadSanitizer builds cover it";
#endif
    scratch_dir dir;
    // a run of about two seconds on one thread (ThreadSanitizer makes it
    // some thirty times slower)
#ifdef DCCA_SANITIZED
    const int N = 8000;
#else
    const int N = 36000;
#endif
    write_file(dir.file("a"), noise_text(31, N));
    write_file(dir.file("b"), noise_text(32, N));
    write_file(dir.file(".stdin"), "a b d1 d2 d3 d4\n");
    double seconds = 0;
    const std::string tty = run_on_terminal(dir, "-t 1", &seconds);
    // The checks below need at least one update, so a machine that finishes too soon is reported
    // as such and not as missing progress.
    ASSERT_GT(seconds, 1.2) << "the run was too short to show progress";
    // updates: "\rdcca: scale N (I of K), P % done, T elapsed, R left\033[K"
    size_t updates = 0, at = 0;
    while ((at = tty.find("\rdcca: scale ", at)) != std::string::npos) {
        ++updates;
        // An update runs from its carriage return to the sequence that clears the rest of the row.
        // Without that sequence a shorter line would leave the end of a longer one standing.
        const size_t end = tty.find("\033[K", at);
        ASSERT_NE(end, std::string::npos);
        // Leaves out the carriage return at the front; the erase sequence starts at end and is not
        // part of the line either.
        const std::string line = tty.substr(at + 1, end - at - 1);
        EXPECT_NE(line.find(" % done, "), std::string::npos) << line;
        EXPECT_NE(line.find(" elapsed, "), std::string::npos) << line;
        EXPECT_NE(line.find(" left"), std::string::npos) << line;
        // A line of 80 characters or more could wrap on a terminal of usual width. The carriage
        // return goes back only to the start of the last row, so the wrapped part would stay on
        // the screen.
        EXPECT_LT(line.size(), 80u) << line;
        at = end;
    }
    EXPECT_GE(updates, 1u);
    // A run of 2.0 seconds may show at most 2.0 * 10 + 1 = 21 updates; the extra one allows for an
    // update at the very start.
    EXPECT_LE(updates, static_cast<size_t>(seconds * 10) + 1) << "more than ten a second";
    // the line is erased at the end, and nothing else was written
    EXPECT_EQ(tty.substr(tty.size() - 4), "\r\033[K");
    const std::string out = read_file(dir.file(".stdout"));
    EXPECT_EQ(out, all_prompts());

    // the same run with standard error on a pipe (a file) is silent
    const run_result r = run_program(dir, "a b e1 e2 e3 e4\n", DCCA_EXE, "", "-t 1");
    EXPECT_EQ(r.err, "");
    // Showing progress must not touch the results, so the silent run has to give the same table.
    EXPECT_EQ(read_file(dir.file("e4")), read_file(dir.file("d4")));
}

// Runs the program in `dir` with standard error on a pseudo-terminal or on
// the file .stderr, sends SIGINT once the DFA1 table holds three lines, and
// returns what standard error received. Expects the run to end by SIGINT.
std::string run_interrupted(const scratch_dir &dir, const std::string &args, bool terminal)
{
    int master = -1, slave = -1;
    if (terminal) {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    }
    // The two ways differ only in where standard error goes: to the slave end of the terminal, or
    // to the file .stderr, which is read after the program has ended.
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        const int in = open(".stdin", O_RDONLY);
        const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = terminal ? slave : open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (terminal)
            close(master);
        const std::string cmd = "exec '" + std::string(DCCA_EXE) + "' " + args;
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (terminal)
        close(slave);
    std::string got;
    const auto t0 = std::chrono::steady_clock::now();
    bool sent = false;
    for (;;) {
        if (!sent) {
            const std::string d1 = read_file(dir.file("d1"));
            const double waited =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Waiting for lines in the file, not for a fixed time, makes the signal fall after the
            // third finished scale on slow and fast machines alike. After 60 seconds the signal is
            // sent anyway, so a program that writes nothing cannot hold up the tests.
            if (std::count(d1.begin(), d1.end(), '\n') >= 3 || waited > 60) {
                // The child has not been waited for yet at this point, so its pid cannot have
                // passed to another process even if it has already ended.
                kill(pid, SIGINT);
                sent = true;
            }
        }
        if (terminal) {
            pollfd p{master, POLLIN, 0};
            // The terminal has to be read all through the run, since a program that writes to a
            // full one would block. The 10 ms limit brings the loop back to look at the table.
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                const ssize_t k = read(master, buf, sizeof buf);
                if (k <= 0)
                    break; // EIO once the child has closed the terminal
                got.append(buf, static_cast<size_t>(k));
            }
        } else {
            int status = 0;
            // A file gives no sign that its writer has gone, so the process itself is asked,
            // without blocking, until it has ended. Its status is collected here, and the function
            // returns at once because a second waitpid would find no child.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
                return read_file(dir.file(".stderr"));
            }
            // A short pause between two looks keeps the loop from taking processor time away from
            // the program under test.
            usleep(10000);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    return got;
}

// One way of interrupting a run: the options, the series length and whether standard error is a
// terminal or a file.
struct interrupt_case {
    const char *name;
    const char *args;
    int N;
    bool terminal;
};

void PrintTo(const interrupt_case &c, std::ostream *os)
{
    *os << c.name;
}

class Interrupted : public ::testing::TestWithParam<interrupt_case>
{
};

// Ctrl-C during a run: the four files hold the whole lines of the scales
// finished so far, the first lines of an uninterrupted run, and one note
// says how many; the run ends by the signal.
TEST_P(Interrupted, KeepsEveryFinishedScale)
{
#ifdef DCCA_SANITIZED
    GTEST_SKIP() << "timing-dependent; the plain build covers it";
#endif
    const interrupt_case &c = GetParam();
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(34, c.N));
    write_file(dir.file("b"), noise_text(35, c.N));
    // The same series and options without the signal: its tables are what the interrupted ones
    // must begin with, and its line count is the total number of scales.
    const run_result whole = run_program(dir, "a b w1 w2 w3 w4\n", DCCA_EXE, "", c.args);
    ASSERT_EQ(whole.status, 0);
    write_file(dir.file(".stdin"), "a b d1 d2 d3 d4\n");
    std::string err = run_interrupted(dir, c.args, c.terminal);
    if (c.terminal && err.size() >= 2 && err.substr(err.size() - 2) == "\r\n")
        err.replace(err.size() - 2, 2, "\n"); // the terminal's line end
    const std::string d1 = read_file(dir.file("d1"));
    // The number of lines that reached DFA1, which the note must name and the other three files
    // must match.
    const long K = std::count(d1.begin(), d1.end(), '\n');
    const std::string w1 = read_file(dir.file("w1"));
    const long S = std::count(w1.begin(), w1.end(), '\n');
    ASSERT_GE(K, 3);
    // If the program finished all its scales first, nothing was interrupted and the comparisons
    // below would prove nothing.
    ASSERT_LT(K, S) << "the run ended before the signal";
    const std::string note = "dcca: interrupted: the result files hold the first " +
                             std::to_string(K) + " of " + std::to_string(S) + " scales\n";
    // The note must be the last thing written. If err is shorter than the note, the whole of it is
    // compared, since the subtraction would wrap around for unsigned sizes.
    EXPECT_EQ(err.substr(err.size() >= note.size() ? err.size() - note.size() : 0), note) << err;
    if (c.terminal) { // the progress line, if shown, was erased before the note
        // The erase sequence "\r\033[K" is four characters long, so its last occurrence plus 4 is
        // the place where the note starts. That holds only if nothing was written between the
        // erasing and the note.
        EXPECT_TRUE(err.find("\rdcca: scale ") == std::string::npos ||
                    err.rfind("\r\033[K") + 4 == err.size() - note.size())
            << err;
    }
    for (int k = 1; k <= 4; ++k) {
        const std::string tag(1, static_cast<char>('0' + k));
        const std::string part = read_file(dir.file("d" + tag));
        const std::string all = read_file(dir.file("w" + tag));
        // The same K in each file means that a scale is written to all four or to none; a signal
        // between two files must not leave one of them a line ahead.
        EXPECT_EQ(std::count(part.begin(), part.end(), '\n'), K) << k;
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part.back(), '\n') << k;
        // Being a prefix of the full table shows that the finished lines are complete and
        // unchanged, not merely right in number.
        EXPECT_EQ(all.substr(0, part.size()), part) << k;
    }
}

// Each evaluation is tried with both kinds of standard error. The --fast cases need a much longer
// series, 600000 values against 40000, to be still at work when the third line appears.
INSTANTIATE_TEST_SUITE_P(Table, Interrupted,
                         ::testing::Values(interrupt_case{"DefaultPipe", "-t 1", 40000, false},
                                           interrupt_case{"DefaultTerminal", "-t 1", 40000, true},
                                           interrupt_case{"FastPipe", "-t 1 --fast", 600000, false},
                                           interrupt_case{"FastTerminal", "-t 1 --fast", 600000,
                                                          true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Progress, ShortRunsStaySilentOnATerminal)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(33, 2000));
    write_file(dir.file(".stdin"), "a a d1 d2 d3 d4\n");
    double seconds = 0;
    // The terminal must receive nothing at all, not even the sequence that erases a progress line,
    // since no such line was shown.
    EXPECT_EQ(run_on_terminal(dir, "", &seconds), "");
}

} // namespace
