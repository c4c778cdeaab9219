// Whole-file series reading: the values, their count and the place where a
// series stops must be those of repeated fscanf("%lf") calls on the same
// file, for every input. The C library itself is the oracle for the
// differential tables; the rounding of long and halfway numbers is checked
// against exact decimal expansions.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "series/reader.h"
#include "test_util.h"

namespace
{

using namespace std::string_literals;

// What repeated fscanf("%lf") calls give on a file: the values, and where
// the series stopped (the offset of the failing call's first byte after
// whitespace; the file's size when the series ran to its end).
struct libc_series {
    std::vector<double> values;
    bool at_end = false;
    size_t stop = 0;
};

libc_series read_with_fscanf(const std::string &path)
{
    libc_series r;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return r;
    }
    for (;;) {
        // The same whitespace "%lf" skips, to learn where the call begins.
        if (std::fscanf(f, " ") < 0 && std::ferror(f))
            ADD_FAILURE() << "read error";
        r.stop = static_cast<size_t>(std::ftell(f));
        const int c = std::getc(f);
        if (c == EOF) {
            r.at_end = true;
            break;
        }
        std::ungetc(c, f);
        double v;
        if (std::fscanf(f, "%lf", &v) != 1)
            break;
        r.values.push_back(v);
    }
    std::fclose(f);
    return r;
}

bool c_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The series_end that describes a stop at `stop` in `text`.
series_end end_at(const std::string &text, const libc_series &s)
{
    series_end e{true, 0, ""};
    if (s.at_end)
        return e;
    e.at_end = false;
    e.line = 1;
    for (size_t i = 0; i < s.stop; ++i)
        e.line += text[i] == '\n';
    for (size_t i = s.stop; i < text.size() && !c_space(text[i]) && e.token.size() < 40; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        e.token += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return e;
}

std::string escaped(const std::string &text)
{
    std::string out = "\"";
    for (const char ch : text.substr(0, 200)) {
        const auto c = static_cast<unsigned char>(ch);
        char buf[8];
        if (c == '\n')
            out += "\\n";
        else if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += ch;
        else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (text.size() > 200)
        out += "...";
    return out + "\"";
}

::testing::AssertionResult same_series(const char *what, const double *got, int64_t count,
                                       const series_end &end, const std::vector<double> &want,
                                       const series_end &want_end)
{
    if (count != static_cast<int64_t>(want.size()))
        return ::testing::AssertionFailure()
               << what << ": " << count << " values, fscanf reads " << want.size();
    for (size_t i = 0; i < want.size(); ++i)
        if (bits(got[i]) != bits(want[i]))
            return ::testing::AssertionFailure()
                   << what << ": value " << i << " is " << show(got[i]) << ", fscanf reads "
                   << show(want[i]);
    if (end.at_end != want_end.at_end || end.line != want_end.line || end.token != want_end.token)
        return ::testing::AssertionFailure()
               << what << ": stops with at_end " << end.at_end << " line " << end.line << " token "
               << escaped(end.token) << ", fscanf: at_end " << want_end.at_end << " line "
               << want_end.line << " token " << escaped(want_end.token);
    return ::testing::AssertionSuccess();
}

// Writes `text` to a file, reads it with fscanf, and with load_text plus
// parse_values and with parse_all_values; all three must agree.
::testing::AssertionResult agrees_with_fscanf(const scratch_dir &dir, const std::string &text)
{
    const std::string path = dir.file("series");
    write_file(path, text);
    const libc_series want = read_with_fscanf(path);
    const series_end want_end = end_at(text, want);

    text_buffer t;
    if (!load_text(path.c_str(), &t))
        return ::testing::AssertionFailure() << "load_text: " << std::strerror(errno);
    const bool loaded_same = t.size == text.size() && std::memcmp(t.data, text.data(), t.size) == 0;
    std::vector<double> got(text.size() + 1, -7.0);
    series_end end{false, -1, "unset"};
    const int64_t n =
        parse_values(t.data, t.size, static_cast<int64_t>(got.size()), got.data(), &end);
    free_text(&t);
    if (!loaded_same)
        return ::testing::AssertionFailure() << "load_text gives other bytes for " << escaped(text);
    if (auto r = same_series("parse_values", got.data(), n, end, want.values, want_end); !r)
        return r << " for " << escaped(text);

    int64_t count = -1;
    series_end all_end{false, -1, "unset"};
    double *all = parse_all_values(text.data(), text.size(), INT64_MAX, &count, &all_end);
    if (!all)
        return ::testing::AssertionFailure() << "parse_all_values: no memory";
    auto r = same_series("parse_all_values", all + 1, count, all_end, want.values, want_end);
    std::free(all);
    if (!r)
        return r << " for " << escaped(text);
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

class ReaderDifferential : public ::testing::Test
{
  protected:
    scratch_dir dir;
};

TEST_F(ReaderDifferential, TrickyFormsInEveryContext)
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
            EXPECT_TRUE(agrees_with_fscanf(dir, in_context(context, token)));
            ++checked;
        }
    EXPECT_GT(checked, 1500);
}

// Random strings over the characters numbers are made of, and some that
// end them: whatever "%lf" makes of them, the reader must make the same.
TEST_F(ReaderDifferential, RandomCharacterSoup)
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
        ASSERT_TRUE(agrees_with_fscanf(dir, text));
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

TEST_F(ReaderDifferential, RandomDecimalTokens)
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
        ASSERT_TRUE(agrees_with_fscanf(dir, text));
    }
}

// Doubles from random bit patterns (every exponent, subnormals, infinities
// and NaNs) as printf writes them in several formats.
TEST_F(ReaderDifferential, PrintedRandomDoubles)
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
        EXPECT_TRUE(agrees_with_fscanf(dir, text)) << format;
    }
}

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
    scratch_dir dir;
    write_file(dir.file("halfway"), text);
    const libc_series libc = read_with_fscanf(dir.file("halfway"));
    ASSERT_EQ(libc.values.size(), want.size());
    std::vector<double> got(want.size());
    series_end end;
    ASSERT_EQ(
        parse_values(text.data(), text.size(), static_cast<int64_t>(got.size()), got.data(), &end),
        static_cast<int64_t>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(bits(libc.values[i]), bits(want[i])) << "fscanf, value " << i;
        EXPECT_EQ(bits(got[i]), bits(want[i]))
            << "value " << i << ": " << show(got[i]) << ", exact rounding gives " << show(want[i]);
    }
}

struct stop_case {
    std::string text;
    int64_t count;
    bool at_end;
    int64_t line;
    std::string token;
};

// Where a series stops: the first byte, after whitespace, of the text where
// "%lf" fails, up to the next whitespace, at most 40 bytes.
TEST(ReaderStop, LineAndToken)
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
    };
    scratch_dir dir;
    for (const stop_case &c : cases) {
        std::vector<double> out(c.text.size() + 1);
        series_end end{!c.at_end, -1, "unset"};
        EXPECT_EQ(parse_values(c.text.data(), c.text.size(), static_cast<int64_t>(out.size()),
                               out.data(), &end),
                  c.count)
            << escaped(c.text);
        EXPECT_EQ(end.at_end, c.at_end) << escaped(c.text);
        if (!c.at_end) {
            EXPECT_EQ(end.line, c.line) << escaped(c.text);
            EXPECT_EQ(end.token, c.token) << escaped(c.text);
        }
        // and fscanf stops at the same place
        EXPECT_TRUE(agrees_with_fscanf(dir, c.text));
    }
}

TEST(ReaderLimit, StopsAtTheLimitAndCallsItTheEnd)
{
    {
        double v = -7.0;
        series_end end{false, -1, "unset"};
        EXPECT_EQ(parse_values(nullptr, 0, 1, &v, &end), 0);
        EXPECT_TRUE(end.at_end);
        EXPECT_EQ(v, -7.0);
    }
    const std::string text = "1 2 3 4 nan x";
    for (int64_t limit = 0; limit <= 6; ++limit) {
        const int64_t want = limit < 5 ? limit : 5;
        std::vector<double> out(static_cast<size_t>(limit) + 1, -7.0);
        series_end end{false, -1, "unset"};
        EXPECT_EQ(parse_values(text.data(), text.size(), limit, out.data(), &end), want);
        EXPECT_EQ(out[static_cast<size_t>(limit)], -7.0) << "wrote past the limit " << limit;
        EXPECT_EQ(end.at_end, limit <= 5) << limit;
        int64_t count = -1;
        series_end all_end{false, -1, "unset"};
        double *all = parse_all_values(text.data(), text.size(), limit, &count, &all_end);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(count, want);
        for (int64_t i = 1; i <= std::min<int64_t>(count, 4); ++i)
            EXPECT_EQ(all[i], static_cast<double>(i));
        EXPECT_EQ(all_end.at_end, limit <= 5) << limit;
        if (limit > 5) {
            EXPECT_EQ(end.token, "x");
            EXPECT_EQ(all_end.token, "x");
        }
        std::free(all);
    }
}

// parse_all_values grows its array through many doublings: 10^7 values,
// each known exactly.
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
    int64_t count = -1;
    series_end end{false, -1, "unset"};
    double *all = parse_all_values(text.data(), text.size(), INT64_MAX, &count, &end);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(count, N);
    EXPECT_TRUE(end.at_end);
    int64_t wrong = 0;
    for (int64_t i = 0; i < count; ++i)
        wrong += all[i + 1] != static_cast<double>(i % 2000 - 1000);
    EXPECT_EQ(wrong, 0);
    std::free(all);
}

// A whole file of %.17g values, as the program writes them, against fscanf.
TEST_F(ReaderDifferential, MillionPrintedValues)
{
    std::vector<double> v(1000000);
    lcg g{5};
    for (double &x : v)
        x = g.gauss() * std::pow(10.0, static_cast<int>(g.uniform() * 40) - 20);
    EXPECT_TRUE(agrees_with_fscanf(dir, series_text(v)));
}

class ReaderLoad : public ::testing::Test
{
  protected:
    scratch_dir dir;
};

TEST_F(ReaderLoad, RegularEmptyAndPageSizedFiles)
{
    const std::string page = std::string(4095, ' ') + "7";
    for (const std::string &text : {"1 2 3\n"s, ""s, page, "x\0y"s}) {
        write_file(dir.file("f"), text);
        text_buffer t;
        ASSERT_TRUE(load_text(dir.file("f").c_str(), &t)) << std::strerror(errno);
        ASSERT_NE(t.data, nullptr);
        ASSERT_EQ(t.size, text.size());
        EXPECT_EQ(std::memcmp(t.data, text.data(), t.size), 0);
        free_text(&t);
        EXPECT_EQ(t.data, nullptr);
        EXPECT_EQ(t.size, 0u);
    }
    write_file(dir.file("f"), page);
    text_buffer t;
    ASSERT_TRUE(load_text(dir.file("f").c_str(), &t));
    double v = 0;
    series_end end;
    EXPECT_EQ(parse_values(t.data, t.size, 1, &v, &end), 1);
    EXPECT_EQ(v, 7.0);
    free_text(&t);
}

TEST_F(ReaderLoad, FailuresSetErrno)
{
    text_buffer t;
    errno = 0;
    EXPECT_FALSE(load_text(dir.file("missing").c_str(), &t));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(load_text(dir.path().c_str(), &t));
    EXPECT_EQ(errno, EISDIR);
    free_text(&t); // harmless on the empty buffer a failure leaves
}

// Text that comes through a pipe: written by another thread in pieces.
std::string piped_text()
{
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += std::to_string(i * 7 % 1000) + (i % 10 ? " " : "\n");
    return text;
}

void write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, std::min<size_t>(text.size() - done, 5000));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

TEST_F(ReaderLoad, Fifo)
{
    const std::string text = piped_text();
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd >= 0)
            write_all(fd, text);
    });
    text_buffer t;
    const bool ok = load_text(path.c_str(), &t);
    writer.join();
    ASSERT_TRUE(ok) << std::strerror(errno);
    ASSERT_EQ(t.size, text.size());
    EXPECT_EQ(std::memcmp(t.data, text.data(), t.size), 0);
    EXPECT_EQ(t.mapped, 0u);
    free_text(&t);
}

TEST_F(ReaderLoad, StandardInputPipeAndFile)
{
    const std::string text = piped_text();
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    std::thread writer([&] { write_all(fds[1], text); });
    text_buffer t;
    const bool ok = load_text("/dev/stdin", &t);
    writer.join();
    // standard input redirected from a regular file
    write_file(dir.file("in"), "4 5 6\n");
    const int file = open(dir.file("in").c_str(), O_RDONLY);
    dup2(file, 0);
    close(file);
    text_buffer u;
    const bool ok_file = load_text("/dev/stdin", &u);
    dup2(saved, 0);
    close(saved);
    ASSERT_TRUE(ok);
    ASSERT_EQ(t.size, text.size());
    EXPECT_EQ(std::memcmp(t.data, text.data(), t.size), 0);
    free_text(&t);
    ASSERT_TRUE(ok_file);
    EXPECT_EQ(std::string(u.data, u.size), "4 5 6\n");
    free_text(&u);
}

TEST_F(ReaderLoad, FileWhoseSizeIsNotKnownBeforehand)
{
    // files under /proc report size 0 and still hold text
    text_buffer t;
    ASSERT_TRUE(load_text("/proc/self/status", &t));
    EXPECT_GT(t.size, 0u);
    EXPECT_EQ(std::string(t.data, std::min<size_t>(t.size, 5)), "Name:");
    free_text(&t);
}

} // namespace
