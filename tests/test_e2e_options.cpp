// End-to-end: the command line, and the same bytes for every thread count
// and build.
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

// ---- options ------------------------------------------------------------

struct option_case {
    // Split by shell rules before the program sees it: in "-t ''" the quotes vanish and an empty
    // argument arrives, which the expected message quotes back as ''.
    const char *args; // the command line after the program's name
    int status;
    // Only a prefix, so long texts such as the help need just their first line here. An empty
    // string matches any output, which is why the test adds a separate check for usage errors.
    const char *out; // standard output begins with this
    // Compared in full, so "" demands that the run leaves standard error silent.
    const char *err; // standard error, whole
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// option_case. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const option_case &c, std::ostream *os)
{
    *os << "'" << c.args << "'";
}

// Adds nothing to the base class but the parameter type. Each case gets a fresh instance, and the
// test body makes its own directory, so cases share no state and may run in any order.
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
    // All cases get the same answers on standard input, even those refused before the first
    // prompt. The file "a" serves as both series.
    const run_result r = run_program(dir, "a a d1 d2 d3 d4\n", DCCA_EXE, "", c.args);
    EXPECT_EQ(r.status, c.status);
    // If the output is shorter than the expected prefix, substr returns what there is and the
    // comparison fails; position 0 is valid even for an empty string, so nothing throws.
    EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out);
    // Covers errors found from the command line alone. Cases that fail after the series are read
    // also have status 2 but expect P1, so they are left out here.
    if (c.status == 2 && *c.out == '\0') {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    // Help and version runs come this way too: their status is 0, but their output does not start
    // with P1. The directory must then hold the input alone, which shows that no result file was
    // created, even where the error came after the series had been read.
    if (c.status != 0 || std::string(c.out) != P1) {
        EXPECT_EQ(listing(dir), std::vector<std::string>{"a"});
    } else { // a whole run: the tables of a run without options
        EXPECT_EQ(r.out, all_prompts());
        // One line, because 4 is the only scale that 16 values get from the schedule. That is why
        // --scales=4:4 leaves this table unchanged and --scales=5: is refused.
        EXPECT_EQ(read_file(dir.file("d1")), "4 1.870829\n");
        EXPECT_EQ(read_file(dir.file("d4")), "4 1.000000 0.000000\n");
    }
}

const char *const try_help = "Try 'dcca --help'.\n";

// Some limits follow from other options. The smallest scale is the order plus one, so order 1
// refuses 1 and order 5 refuses 4 (below 6). The range 0:1000:1 would make 1001 values of q, above
// the 201 allowed. In -0.995:0:0.01 both ends look harmless, but step 99 lands on -0.995 + 0.99 =
// -0.005, whose magnitude is below 0.01; the message therefore names the computed value, not the
// text given.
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
        option_case{"--order 6", 2, "",
                    "dcca: invalid order '6' (from 0 to 5)\nTry 'dcca --help'.\n"},
        option_case{"--order=-1", 2, "",
                    "dcca: invalid order '-1' (from 0 to 5)\nTry 'dcca --help'.\n"},
        option_case{"--order=2x", 2, "",
                    "dcca: invalid order '2x' (from 0 to 5)\nTry 'dcca --help'.\n"},
        option_case{"--order", 2, "",
                    "dcca: option '--order' requires an argument\nTry 'dcca --help'.\n"},
        option_case{"--scales=6:6", 2, "",
                    "dcca: no scale of the schedule lies in --scales='6:6'\nTry 'dcca --help'.\n"},
        option_case{"--scales=11:4", 2, "",
                    "dcca: empty range '11:4' in --scales (11 is above 4)\nTry 'dcca --help'.\n"},
        option_case{"--scales=:", 2, "",
                    "dcca: invalid range ':' in --scales (give LO:, :HI or LO:HI)\nTry 'dcca "
                    "--help'.\n"},
        option_case{"--scales=5,x", 2, "",
                    "dcca: invalid scale 'x' in --scales='5,x'\nTry 'dcca --help'.\n"},
        option_case{"--scales=5,,7", 2, "",
                    "dcca: invalid scale '' in --scales='5,,7'\nTry 'dcca --help'.\n"},
        option_case{"--scales=", 2, "",
                    "dcca: invalid scale '' in --scales=''\nTry 'dcca --help'.\n"},
        option_case{"--scales=4:+9", 2, "",
                    "dcca: invalid scale '+9' in --scales='4:+9'\nTry 'dcca --help'.\n"},
        option_case{"--scales=99999999999", 2, "",
                    "dcca: invalid scale '99999999999' in --scales='99999999999' (too "
                    "large)\nTry 'dcca --help'.\n"},
        option_case{"--scales=1,4", 2, "",
                    "dcca: scale '1' in --scales='1,4' is below 2, the smallest that order 1 "
                    "allows\nTry 'dcca --help'.\n"},
        // the order is known whichever comes first
        option_case{"--scales=4:20 --order=5", 2, "",
                    "dcca: scale '4' in --scales='4:20' is below 6, the smallest that order 5 "
                    "allows\nTry 'dcca --help'.\n"},
        // judged once the 16 values are read: before the result names
        option_case{"--scales=4,16", 2, P1,
                    "dcca: --scales=4,16: scale 16 is outside 2 to 15 for 16 values and order "
                    "1\nTry 'dcca --help'.\n"},
        option_case{"--scales=:16", 2, P1,
                    "dcca: --scales=:16: scale 16 is above 15 for 16 values\nTry 'dcca "
                    "--help'.\n"},
        option_case{"--scales=5:", 2, P1,
                    "dcca: --scales=5:: no scale of the schedule lies in 5: for 16 values\nTry "
                    "'dcca --help'.\n"},
        option_case{"--q=1,2,x", 2, "", "dcca: invalid q 'x' in --q='1,2,x'\nTry 'dcca --help'.\n"},
        option_case{"--q=0:1000:1", 2, "",
                    "dcca: too many values in --q='0:1000:1' (at most 201)\nTry 'dcca --help'.\n"},
        option_case{"--q=5:-5:1", 2, "",
                    "dcca: invalid range '5:-5:1' in --q (A <= B and a step above 0)\nTry 'dcca "
                    "--help'.\n"},
        option_case{"--q=1:2", 2, "",
                    "dcca: invalid range '1:2' in --q (give A:B:STEP)\nTry 'dcca --help'.\n"},
        option_case{"--q=1,1", 2, "", "dcca: q 1 appears twice in --q='1,1'\nTry 'dcca --help'.\n"},
        option_case{"--q=0.001", 2, "",
                    "dcca: invalid q '0.001' in --q='0.001' (0, or from 0.01 to 1000 in "
                    "magnitude)\nTry 'dcca --help'.\n"},
        option_case{"--q=1e999", 2, "",
                    "dcca: invalid q '1e999' in --q='1e999'\nTry 'dcca --help'.\n"},
        option_case{"--q=-0.995:0:0.01", 2, "",
                    "dcca: invalid q -0.005 in --q='-0.995:0:0.01' (0, or from 0.01 to 1000 in "
                    "magnitude)\nTry 'dcca --help'.\n"},
        option_case{"--q=", 2, "", "dcca: invalid q '' in --q=''\nTry 'dcca --help'.\n"},
        option_case{"--order=1 --scales=4:4", 0, P1, ""}, option_case{"-t 3", 0, P1, ""},
        option_case{"--threads=2 --fast", 0, P1, ""}, option_case{"--fast -t2", 0, P1, ""}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes an underscore.
        std::string name;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (const char *p = info.param.args; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        // The index keeps names unique, which GoogleTest requires: '--q=1:2' and '--q=1,2' would
        // both turn into __q_1_2. Inserting a case renumbers those after it, so filters that name
        // a case in full must follow.
        return name + "_" + std::to_string(info.index);
    });

// A plain TEST, so it does not use the fixture class of the same name; the parameterized cases run
// under CommandLine/Options. It looks inside the help text, of which the table above checks only
// the first line.
TEST(Options, HelpDescribesBothEvaluations)
{
    scratch_dir dir;
    const run_result r = run_program(dir, "", DCCA_EXE, "", "--help");
    EXPECT_NE(r.out.find("--threads"), std::string::npos);
    EXPECT_NE(r.out.find("--fast"), std::string::npos);
    EXPECT_NE(r.out.find("box by box"), std::string::npos);
}

// ---- the same bytes for every thread count --------------------------------

std::string tables(const scratch_dir &dir, const std::string &prefix)
{
    // One string stands for all four tables, so a single comparison covers a run. The "--" line
    // closes each table; without it, a line moved from the end of one file to the start of the
    // next would go unnoticed.
    std::string all;
    for (int i = 1; i <= 4; ++i)
        all += read_file(dir.file(prefix + std::to_string(i))) + "--\n";
    return all;
}

struct identity_case {
    const char *name;
    // Length of both series. Keep it at 16 or more: below that the result files are empty and
    // equal tables would prove nothing.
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
    // The seed depends on the case alone, so a failure can be repeated with the same data. The
    // cast is needed because braces reject the narrowing from int.
    lcg g{static_cast<uint64_t>(c.N + 100 * c.kind)};
    std::vector<double> x(c.N), y(c.N);
    double walk = 0;
    for (int i = 0; i < c.N; ++i) {
        // Drawn for every kind, used or not. A walk thus takes two draws per step and noise three,
        // and changing that count changes all the data after it.
        walk += g.gauss();
        x[i] = c.kind == 1 ? walk : g.gauss();
        // The second series follows the first in part and has noise of its own, so the two are
        // related without being equal.
        y[i] = 0.4 * x[i] + g.gauss();
    }
    // Set after the loop, so y was computed from the finite value and only the first series holds
    // the NaN. For N = 21 it sits at index 10.
    if (c.kind == 2)
        x[c.N / 2] = std::nan("");
    write_file(dir.file("a"), series_text(x));
    write_file(dir.file("b"), series_text(y));
    // Runs one program on the shared inputs and returns its tables. With prefix "one" the answers
    // are "a b one1 one2 one3 one4". Give each call its own prefix, or a run that fails to write
    // could be compared with files left by an earlier one.
    auto run = [&](const std::string &exe, const std::string &args, const std::string &prefix) {
        std::string answers = "a b";
        for (int i = 1; i <= 4; ++i) {
            answers += ' ';
            answers += prefix;
            answers += std::to_string(i);
        }
        const run_result r = run_program(dir, answers, exe, "", args);
        // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot stand in a
        // lambda that returns a string.
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return tables(dir, prefix);
    };
    const std::string one = run(DCCA_EXE, "-t 1", "one");
    EXPECT_EQ(run(DCCA_REFERENCE_EXE, "-t 1", "ref"), one) << "the per-box build differs";
    // --fast gets a baseline of its own: its results must not depend on the thread count, but they
    // are not required here to equal the default's for finite data.
    const std::string fast_one = run(DCCA_EXE, "--fast -t 1", "fone");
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

// The names become test names as they are, with no index added, so each must be unique and free of
// spaces and punctuation.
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
    // The path is fixed when the test is built, so the source tree must still be there when it
    // runs.
    const std::string ex = std::string(DCCA_SOURCE_DIR) + "/examples/";
    const pair pairs[] = {{"examples", read_file(ex + "x.txt"), read_file(ex + "y.txt")},
                          {"noise N=3000", noise_text(41, 3000), noise_text(42, 3000)},
                          {"noise N=10007", noise_text(43, 10007), noise_text(44, 10007)}};
    for (const pair &p : pairs) {
        scratch_dir dir;
        write_file(dir.file("x"), p.x);
        write_file(dir.file("y"), p.y);
        EXPECT_EQ(run_program(dir, "x y d1 d2 d3 d4").status, 0);
        EXPECT_EQ(run_program(dir, "x y f1 f2 f3 f4", DCCA_EXE, "", "--fast").status, 0);
        // Compares printed text, not numbers. Values a hair apart can still differ here if they
        // straddle a rounding boundary: 0.1234564999 prints as 0.123456 and 0.1234565001 as
        // 0.123457. Bear this in mind when adding a pair.
        EXPECT_EQ(tables(dir, "f"), tables(dir, "d")) << p.name;
    }
}

} // namespace
