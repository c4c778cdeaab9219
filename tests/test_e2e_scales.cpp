// End-to-end: the scales a run evaluates (--scales) and the detrending
// order's smallest scale (--order): which lines the tables hold, and that a
// chosen scale's lines are those a whole run writes for it.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"

namespace
{

struct choice_case {
    const char *args;
    std::vector<unsigned> scales; // the n column of every table, in order
};

void PrintTo(const choice_case &c, std::ostream *os)
{
    *os << "'" << c.args << "'";
}

// "t1" .. "t4"
std::string table_name(int i)
{
    std::string name = "t";
    name += std::to_string(i);
    return name;
}

// The four tables of a run on series a, b in `dir`, one map n -> line each.
struct tables {
    std::vector<unsigned> n[4];
    std::map<unsigned, std::string> line[4];
};

tables run_tables(const scratch_dir &dir, const std::string &args)
{
    const run_result r = run_program(dir, "a b t1 t2 t3 t4", DCCA_EXE, "", args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(r.err, "") << args;
    tables t;
    for (int i = 0; i < 4; ++i) {
        std::istringstream in(read_file(dir.file(table_name(i + 1))));
        for (std::string l; std::getline(in, l);) {
            const unsigned n = static_cast<unsigned>(std::stoul(l));
            t.n[i].push_back(n);
            t.line[i][n] = l;
        }
    }
    return t;
}

class ScaleChoice : public ::testing::TestWithParam<choice_case>
{
};

// 200 values: the schedule runs 4 .. 45 (N/4 = 50); a range with an upper
// bound and a list go beyond it, up to N - 1. Under order 1 a scale's lines
// are those of the whole run wherever the whole run has that scale, in
// either evaluation.
TEST_P(ScaleChoice, TablesHoldTheChosenScalesWithTheWholeRunsLines)
{
    const choice_case &c = GetParam();
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(11, 200));
    write_file(dir.file("b"), noise_text(12, 200));
    for (const std::string evaluation : {"", " --fast"}) {
        const tables whole = run_tables(dir, "-t 2" + evaluation);
        const tables chosen = run_tables(dir, std::string(c.args) + " -t 2" + evaluation);
        const bool order_1 = std::string(c.args).find("--order") == std::string::npos;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(chosen.n[i], c.scales) << "table " << i + 1 << evaluation;
            if (!order_1)
                continue;
            for (const auto &[n, l] : chosen.line[i]) {
                if (whole.line[i].count(n)) {
                    EXPECT_EQ(l, whole.line[i].at(n)) << "table " << i + 1 << evaluation;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ScaleChoice,
    ::testing::Values(choice_case{"--scales=4:11", {4, 5, 7, 9, 11}},
                      choice_case{"--scales=:9", {4, 5, 7, 9}},
                      choice_case{"--scales=6:12", {7, 9, 11}}, choice_case{"--scales=40:", {45}},
                      choice_case{"--scales=40:120", {45, 52, 60, 69, 80, 91, 104, 119}},
                      choice_case{"--scales=150,2,199,3,150,24", {2, 3, 24, 150, 199}},
                      choice_case{"--order=0 --scales=1,2", {1, 2}},
                      choice_case{"--order=4", {5, 7, 9, 11, 13, 16, 20, 24, 28, 33, 38, 45}},
                      choice_case{"--order=5 --scales=:20", {7, 9, 11, 13, 16, 20}},
                      choice_case{"--order=2 --scales=3,199", {3, 199}}),
    [](const auto &info) { return "case_" + std::to_string(info.index); });

// The note for too short a series names the values that the order's first
// scale needs.
TEST(ScaleChoice, TooFewValuesForTheOrdersFirstScale)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(3, 20));
    write_file(dir.file("b"), noise_text(4, 20));
    const run_result r = run_program(dir, "a b t1 t2 t3 t4", DCCA_EXE, "", "--order=5");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "dcca: note: 20 values are too few for any scale (at least 28 are needed); "
                     "the result files are empty\n");
    EXPECT_EQ(read_file(dir.file("t1")), "");
    const run_result four = run_program(dir, "a b t1 t2 t3 t4", DCCA_EXE, "", "--order=4");
    EXPECT_EQ(four.err, "");
    EXPECT_EQ(read_file(dir.file("t1")).substr(0, 2), "5 ");
}

// --q: the same bytes for every thread count in either evaluation, the
// column of q = 2 that of the plain table, the cross-correlation table as
// without --q.
TEST(QColumns, SameBytesForEveryThreadCountAndQ2IsThePlainColumn)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(21, 3000));
    write_file(dir.file("b"), noise_text(22, 3000));
    const auto files = [&](const std::string &args) {
        const run_result r = run_program(dir, "a b t1 t2 t3 t4", DCCA_EXE, "", args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        std::vector<std::string> out;
        for (int i = 1; i <= 4; ++i)
            out.push_back(read_file(dir.file(table_name(i))));
        return out;
    };
    for (const std::string evaluation : {"", " --fast"}) {
        const auto plain = files("-t 2" + evaluation);
        const auto one = files("--q=-2,0,2,3.5 -t 1" + evaluation);
        EXPECT_EQ(files("--q=-2,0,2,3.5 -t 5" + evaluation), one) << evaluation;
        EXPECT_EQ(one[3], plain[3]) << evaluation;
        for (int k = 0; k < 2; ++k) {
            std::istringstream p(plain[k]), q(one[k]);
            std::string pn, pv, qn, q1, q2, q3, q4;
            int lines = 0;
            while (p >> pn >> pv && q >> qn >> q1 >> q2 >> q3 >> q4) {
                EXPECT_EQ(qn, pn);
                EXPECT_EQ(q3, pv) << "n = " << pn << evaluation;
                ++lines;
            }
            EXPECT_EQ(lines, 35);
        }
    }
}

// A stretch of constant data whose profile is exactly flat: its boxes have
// no fluctuation, which F_q leaves out for q <= 0, with one note; none for
// a list of positive q only, where they count as 0.
TEST(QColumns, BoxesWithoutFluctuationAreNamedInANote)
{
    scratch_dir dir;
    // +-1 and their negatives: the mean is exactly 0 and the profile
    // returns to 0 before the 200 zeros
    std::vector<double> x;
    for (int i = 0; i < 64; ++i)
        x.push_back(i % 3 == 0 ? 1 : -1);
    for (int i = 0; i < 64; ++i)
        x.push_back(-x[i]);
    x.insert(x.end(), 200, 0.0);
    write_file(dir.file("a"), series_text(x));
    for (const char *evaluation : {"", " --fast"}) {
        const run_result r =
            run_program(dir, "a a t1 t2 t3 t4", DCCA_EXE, "", std::string("--q=-1,2") + evaluation);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "dcca: note: boxes without fluctuation (F^2 = 0, as over constant data) "
                         "are left out of F_q for q <= 0 at 17 scales, from n = 4 (197, 197 and "
                         "197 boxes of the first series, the second and the cross form there)\n")
            << evaluation;
        const run_result positive =
            run_program(dir, "a a t1 t2 t3 t4", DCCA_EXE, "", std::string("--q=1,2") + evaluation);
        EXPECT_EQ(positive.err, "") << evaluation;
    }
}

} // namespace
