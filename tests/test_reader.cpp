// The series reader against the C library: the values, their count and
// the place where a series stops must be those of repeated fscanf("%lf")
// calls on the same bytes, for every input, whether the text comes from a
// descriptor through the program's buffer, through buffers of a few bytes
// (every token then lies across refills), or from memory, and whether one
// thread converts the text or several convert its pieces at once (with
// buffers of a few bytes the pieces' ends then fall at every place).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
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

libc_series fscanf_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        libc_series r;
        r.end = series_end{false, -1, "cannot open " + path};
        return r;
    }
    libc_series r = fscanf_series(f, text);
    std::fclose(f);
    return r;
}

// Writes `text` to a file and reads it with fscanf; then with scan_series
// on `threads` threads into an array through the program's buffer and into
// a vector through each buffer size in `buffers`, and with scan_text. All
// must agree.
::testing::AssertionResult agrees_with_fscanf(const scratch_dir &dir, const std::string &text,
                                              int threads,
                                              const std::vector<size_t> &buffers = {1, 3, 16})
{
    const std::string path = dir.file("series");
    write_file(path, text);
    const libc_series want = fscanf_file(path, text);
    const auto fail = [&](const std::string &how, const std::string &what) {
        return ::testing::AssertionFailure() << how << ": " << what << " for " << escaped(text);
    };

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("open", std::strerror(errno));
    const auto room = static_cast<int64_t>(text.size()) + 1;
    std::vector<double> out(text.size() + 2, -7.0);
    const series_scan got = scan_series(fd, room, room, out.data(), series_buffer_size, threads);
    close(fd);
    if (std::string m = mismatch(got, out.data(), want); !m.empty())
        return fail("scan_series into an array", m);
    if (bits(out[static_cast<size_t>(got.count)]) != bits(-7.0))
        return fail("scan_series into an array", "wrote past its values");

    // several threads join pieces of one byte into an array: most are empty
    if (threads > 1 && !buffers.empty()) {
        const int afd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::fill(out.begin(), out.end(), -7.0);
        const series_scan a = scan_series(afd, room, room, out.data(), buffers[0], threads);
        close(afd);
        const std::string how =
            "scan_series into an array with a " + std::to_string(buffers[0]) + "-byte buffer";
        if (std::string m = mismatch(a, out.data(), want); !m.empty())
            return fail(how, m);
        if (bits(out[static_cast<size_t>(a.count)]) != bits(-7.0))
            return fail(how, "wrote past its values");
    }

    for (const size_t buffer : buffers) {
        const int bfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<double> values{-7.0};
        const series_scan r = scan_series(bfd, INT64_MAX, values, buffer, threads);
        close(bfd);
        const std::string how = "scan_series with a " + std::to_string(buffer) + "-byte buffer";
        if (values.empty() || bits(values[0]) != bits(-7.0) ||
            values.size() != static_cast<size_t>(r.count) + 1)
            return fail(how, "the vector's own element or its size is wrong");
        if (std::string m = mismatch(r, values.data() + 1, want); !m.empty())
            return fail(how, m);
    }

    std::vector<double> values;
    const series_scan r = scan_text(text.data(), text.size(), INT64_MAX, values);
    if (std::string m = mismatch(r, values.data(), want); !m.empty())
        return fail("scan_text", m);
    return ::testing::AssertionSuccess();
}

// Forms that "%lf" reads in its own way, or that look like numbers and are
// not, or that need care in the conversion.
// clang-format off
const char *const tricky_tokens[] = {
    // hexadecimal
    "0x1p3", "0x", "0X", "0X.8", "0x.", "0x.p1", "0xp3", "0x1P-1074", "0x1.fffffffffffffp1023",
    "0x1p-1075", "0x1.8p-1074", "0x1.00000000000008p0", "-0x10", "+0xA", "0x1p", "0x1p+", "0xg",
    "0x1e5", "0x1p3e", "00x1", "0x1.2.3",
    // infinities and NaNs
    "inf", "INF", "-inf", "+inf", "infinity", "-Infinity", "INFINITY", "infinit", "infx",
    "infinityx", "in", "i", "nan", "NAN", "-nan", "+nan", "nan(123)", "nan()", "nanx", "na", "n",
    // signs, points and exponents alone or incomplete
    "-", "+", ".", "-.", "+.", "..", ".e5", "1e", "1e+", "1e-", "1E", "1e+x", "1ex", "1e5e5",
    "1.e5", "5.", ".5", "-.5e-3", "+.5", "+-5", "-+5", "--5", "++5", "1e++5", "1e+-5",
    // numbers run into other characters
    "1.5abc", "abc", "1,2,3", "1;2", "1.5e3.2", "1e5+3", "1e5-3", "1.2.3", "12-34", "3(4)",
    "\xe2\x88\x92" "1", "1\xc2\xa0", "\x7f", "caf\xc3\xa9",
    // leading zeros, zeros and signs of zero
    "007", "-00.0100", "0000", "-0", "+0", "0.0e-0", "-0e0", "0e99999999999999",
    // range: overflow, underflow, subnormals and the edges of the normals
    "1e400", "-1e400", "1e-400", "-1e-400", "4.9e-324", "2.4703282292062328e-324",
    "2.4703282292062327e-324", "2.2250738585072011e-308", "2.2250738585072014e-308",
    "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
    "1e99999999999999999999", "1e-99999999999999999999", "1e0000000000000000000000001",
    "0.000000000000000000000000000000000000000000000000000000000000000000001e69", "1e+0", "1E-0",
    "9007199254740993", "9007199254740993.00000000000000000001", "123456789012345678901234567890",
    "0.1", "0.30000000000000004",
};
// clang-format on

// Ways a token can stand in a text; '%' marks its place.
const char *const contexts[] = {
    "%", "%\n", "1 % 2", "1\n%\n2\n", "\t %\r\n3 4", "%\v5\f6", "  \n %", "% %", "%%\n", "-1.5 %",
};

std::string in_context(const std::string &context, const std::string &token)
{
    std::string out;
    for (const char c : context)
        if (c == '%')
            out += token;
        else
            out += c;
    return out;
}

// Long tokens: 400-digit mantissas in several placements.
std::vector<std::string> long_tokens()
{
    std::string digits;
    lcg g{99};
    for (int i = 0; i < 400; ++i)
        digits += static_cast<char>('0' + static_cast<int>(g.uniform() * 10));
    digits[0] = '7';
    return {digits,
            "0."s + digits,
            digits + "e-400",
            digits + "e-700",
            "-"s + digits + "e-10",
            digits + "." + digits,
            "0."s + std::string(350, '0') + digits + "e300",
            "1"s + std::string(400, '0') + "e-400",
            "0x"s + std::string(400, 'f') + "p-1600",
            digits + "abc",
            digits + "e",
            digits + "e+"};
}

// The parameter is the number of threads.
class ReaderDifferential : public ::testing::TestWithParam<int>
{
  protected:
    scratch_dir dir;
    const int threads = GetParam();
};

TEST_P(ReaderDifferential, TrickyFormsInEveryContext)
{
    std::vector<std::string> tokens(std::begin(tricky_tokens), std::end(tricky_tokens));
    for (const std::string &t : long_tokens())
        tokens.push_back(t);
    for (const std::string &t : {"\0"s, "1\0"s, "1.5\0 2"s, "1e\0"s, "-\0"s, "0x\0"s, "inf\0"s})
        tokens.push_back(t);
    std::vector<std::string> all_contexts(std::begin(contexts), std::end(contexts));
    all_contexts.push_back("%\0001"s);
    all_contexts.push_back("2 % \0"s);
    int checked = 0;
    for (const std::string &token : tokens)
        for (const std::string &context : all_contexts) {
            EXPECT_TRUE(agrees_with_fscanf(dir, in_context(context, token), threads));
            ++checked;
        }
    EXPECT_GT(checked, 1500);
}

// The same forms where a buffer ends: each token begins a few bytes before
// the first refill, at every offset that puts the buffer's end inside it or
// just after it. One thread reads through the program's buffer; several
// through one of 64 bytes, with a few more buffers of values after it so
// that the threads take the file.
TEST_P(ReaderDifferential, TokensAcrossTheBufferEnd)
{
    const size_t buffer = threads == 1 ? series_buffer_size : 64;
    std::string tail;
    for (int i = 0; threads > 1 && tail.size() < 3 * buffer; ++i)
        tail += std::to_string(i % 977) + (i % 9 ? " " : "\r\n");
    for (const char *token :
         {"0x1p3", "1e5", "-1.25e-3", "1e400", "inf", "nan(12)", "1e+x", "1.5abc", "-",
          "2.4703282292062327e-324", "123456789012345678901234567890"}) {
        const size_t len = std::strlen(token);
        for (size_t back = 0; back <= len + 1; ++back) {
            const std::string text =
                "1\n" + std::string(buffer - 2 - back, ' ') + token + " 7\n" + tail;
            ASSERT_TRUE(agrees_with_fscanf(dir, text, threads,
                                           threads == 1 ? std::vector<size_t>{}
                                                        : std::vector<size_t>{buffer}))
                << token << ", " << back;
        }
    }
}

// Pieces that threads convert at once end just after a whitespace byte, and
// a token with no whitespace after it in a piece goes on in the next one.
// Here a stop, values that are not finite, hexadecimal values, tokens longer
// than a buffer and CRLF line ends fall at every place of the pieces' ends,
// with buffers of a few bytes.
TEST_P(ReaderDifferential, FormsAtEveryPlaceOfThePieces)
{
    const std::string long_decimal = std::string("-").append(45, '3').append(".").append(30, '1');
    for (const std::string &group :
         {"abc"s, "1e+x"s, "7 nan 8"s, "-inf\r\ninf"s, "0x1p3 0x1.8p-1074"s, "1e400"s, long_decimal,
          "0x"s + std::string(40, 'f') + "p-200"s, "5\r\n6\r\n\r\n"s, "nan(12)x"s, "9 \0 1"s,
          long_decimal + "q"}) {
        for (const size_t buffer : {size_t{4}, size_t{9}, size_t{16}}) {
            for (size_t shift = 0; shift <= buffer + group.size(); ++shift) {
                const std::string text = "1\r\n2 " + std::string(shift, ' ') + group +
                                         "\r\n3 4 5 6 7 8 9 10\n11 12\r\n-13";
                ASSERT_TRUE(agrees_with_fscanf(dir, text, threads, {buffer}))
                    << "buffer " << buffer << ", shift " << shift;
            }
        }
    }
}

// Random strings over the characters numbers are made of, and some that
// end them: whatever "%lf" makes of them, the reader must make the same.
TEST_P(ReaderDifferential, RandomCharacterSoup)
{
    static const char alphabet[] = "0123456789000111..eeEE++--xXpPabcdfinatyINF(),;_  \t\n\r\v\f";
    const size_t letters = sizeof alphabet - 1;
    lcg g{12345};
    for (int c = 0; c < 6000; ++c) {
        std::string text;
        const int len = 1 + static_cast<int>(g.uniform() * 24);
        for (int i = 0; i < len; ++i) {
            const double u = g.uniform();
            if (u < 0.01)
                text += '\0';
            else if (u < 0.02)
                text += '\xb5';
            else
                text += alphabet[static_cast<size_t>(g.uniform() * letters)];
        }
        ASSERT_TRUE(agrees_with_fscanf(dir, text, threads, {1, 5}));
    }
}

std::string digit_run(lcg &g, int max_len)
{
    std::string out;
    const int len = static_cast<int>(g.uniform() * (max_len + 1));
    for (int i = 0; i < len; ++i)
        out += static_cast<char>('0' + static_cast<int>(g.uniform() * 10));
    return out;
}

// Decimal tokens of many shapes: signs, leading zeros, bare points, long
// digit runs, exponents of every size, and now and then a missing piece.
std::string random_decimal(lcg &g)
{
    std::string t;
    const double s = g.uniform();
    t += s < 0.3 ? "-" : s < 0.4 ? "+" : "";
    if (g.uniform() < 0.2)
        t += std::string(static_cast<size_t>(g.uniform() * 4), '0');
    t += digit_run(g, g.uniform() < 0.1 ? 40 : 8);
    if (g.uniform() < 0.7) {
        t += '.';
        t += digit_run(g, g.uniform() < 0.1 ? 40 : 20);
    }
    if (g.uniform() < 0.5) {
        t += g.uniform() < 0.5 ? "e" : "E";
        const double es = g.uniform();
        t += es < 0.4 ? "-" : es < 0.6 ? "+" : "";
        const double size = g.uniform();
        if (size < 0.1)
            t += digit_run(g, 25);
        else
            t += std::to_string(static_cast<int>(g.uniform() * (size < 0.6 ? 30 : 400)));
    }
    return t;
}

TEST_P(ReaderDifferential, RandomDecimalTokens)
{
    static const char *const separators[] = {" ", "\n", "\r\n", "\t", "\v", "\f", "  \n\t"};
    lcg g{2024};
    for (int c = 0; c < 1500; ++c) {
        std::string text;
        const int tokens = 1 + static_cast<int>(g.uniform() * 30);
        for (int i = 0; i < tokens; ++i) {
            if (i > 0 || g.uniform() < 0.2)
                text += separators[static_cast<size_t>(g.uniform() * 7)];
            text += random_decimal(g);
        }
        if (g.uniform() < 0.5)
            text += "\n";
        ASSERT_TRUE(agrees_with_fscanf(dir, text, threads, {2, 7}));
    }
}

// Doubles from random bit patterns (every exponent, subnormals, infinities
// and NaNs) as printf writes them in several formats.
TEST_P(ReaderDifferential, PrintedRandomDoubles)
{
    static const char *const formats[] = {"%.17g", "%.6f", "%.3e",  "%a", "%.0f",
                                          "%.25g", "%g",   "%.40e", "%A", "%+.9g"};
    lcg g{777};
    for (const char *format : formats) {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            uint64_t b = static_cast<uint64_t>(g.uniform() * 0x1p32) << 32;
            b |= static_cast<uint64_t>(g.uniform() * 0x1p32);
            double v;
            std::memcpy(&v, &b, sizeof v);
            char buf[400];
            std::snprintf(buf, sizeof buf, format, v);
            text += buf;
            text += i % 7 == 0 ? " " : "\n";
        }
        EXPECT_TRUE(agrees_with_fscanf(dir, text, threads, {1, 4096})) << format;
    }
}

// A whole file of %.17g values, as the program writes them, against fscanf:
// many refills of the program's buffer, numbers across each of them.
TEST_P(ReaderDifferential, MillionPrintedValues)
{
    std::vector<double> v(1000000);
    lcg g{5};
    for (double &x : v)
        x = g.gauss() * std::pow(10.0, static_cast<int>(g.uniform() * 40) - 20);
    EXPECT_TRUE(agrees_with_fscanf(dir, series_text(v), threads, {4096}));
}

// Tokens far longer than the pieces, so that most pieces are empty and are
// joined while an earlier piece's values are still being copied; read again
// and again, since what goes wrong there depends on the threads' timing.
TEST_P(ReaderDifferential, LongTokensOverManyEmptyPieces)
{
    std::string text = "3 ";
    for (int i = 0; i < 4; ++i)
        text.append("1")
            .append(static_cast<size_t>(300 + 97 * i), '0')
            .append(i % 2 ? "E-" : "")
            .append("7 ");
    for (int round = 0; round < 40; ++round)
        ASSERT_TRUE(agrees_with_fscanf(dir, text, threads, {1, 2})) << "round " << round;
}

// The inputs kept in the fuzz target's regression folder.
TEST_P(ReaderDifferential, FuzzRegressions)
{
    int replayed = 0;
    for (const auto &entry : std::filesystem::directory_iterator(DCCA_READER_REGRESSIONS)) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_TRUE(agrees_with_fscanf(dir, read_file(entry.path().string()), threads, {1, 7}))
            << entry.path();
        ++replayed;
    }
    EXPECT_GE(replayed, 5);
}

INSTANTIATE_TEST_SUITE_P(Threads, ReaderDifferential, ::testing::Values(1, 2, 3, 8),
                         ::testing::PrintToStringParamName());

} // namespace
