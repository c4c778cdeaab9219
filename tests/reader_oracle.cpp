/*
 * Reads a text with the C library's fscanf and records the values, the stop and the non-finite
 * values in a libc_series, against which mismatch() holds a scan's result. The text travels beside
 * the stream because line numbers and the failing token are cut from it at the offset ftell gives
 * before each conversion, so both must have the same content. mismatch() returns at the first
 * difference, and escaped() makes tokens printable for its message.
 */
#include "reader_oracle.h"

#include <cmath>
#include <cstring>

namespace
{

bool c_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int64_t line_at(const std::string &text, size_t pos)
{
    int64_t line = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i)
        line += text[i] == '\n';
    return line;
}

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal an identical NaN; == on doubles does
// neither.
uint64_t bits_of(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

std::string show(double v)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", v,
                  static_cast<unsigned long long>(bits_of(v)));
    return buf;
}

std::string show(const series_end &e)
{
    return "at_end " + std::to_string(e.at_end) + " line " + std::to_string(e.line) + " token " +
           escaped(e.token);
}

} // namespace

libc_series fscanf_series(FILE *f, const std::string &text)
{
    libc_series r;
    for (;;) {
        // The same whitespace "%lf" skips, to learn where the call begins.
        if (std::fscanf(f, " ") < 0 && std::ferror(f)) {
            r.end = series_end{false, -1, "read error"};
            break;
        }
        const long at = std::ftell(f);
        const size_t pos = at < 0 ? text.size() : static_cast<size_t>(at);
        // Looking one byte ahead separates the end of the text, which leaves r.end at its default,
        // from a conversion that fails on a byte.
        const int c = std::getc(f);
        if (c == EOF)
            break;
        std::ungetc(c, f);
        double v;
        if (std::fscanf(f, "%lf", &v) != 1) {
            r.end.at_end = false;
            r.end.line = line_at(text, pos);
            for (size_t i = pos; i < text.size() && !c_space(static_cast<unsigned char>(text[i])) &&
                                 r.end.token.size() < 40;
                 ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                r.end.token += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '?';
            }
            break;
        }
        // The counter goes up for each non-finite value, but the line is stored only while it was
        // still 0.
        if (!std::isfinite(v) && r.nonfinite++ == 0)
            r.first_nonfinite_line = line_at(text, pos);
        r.values.push_back(v);
    }
    return r;
}

libc_series fscanf_series(const std::string &text)
{
    if (text.empty())
        return libc_series{}; // fmemopen takes no empty buffer; the series is empty
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!f) {
        libc_series r;
        r.end = series_end{false, -1, "fmemopen failed"};
        return r;
    }
    libc_series r = fscanf_series(f, text);
    std::fclose(f);
    return r;
}

std::string mismatch(const series_scan &got, const double *values, const libc_series &want)
{
    // The count goes first: the loop below runs over want.values and would otherwise read past the
    // got.count valid elements of values.
    if (got.count != static_cast<int64_t>(want.values.size()))
        return std::to_string(got.count) + " values, fscanf reads " +
               std::to_string(want.values.size());
    for (size_t i = 0; i < want.values.size(); ++i)
        if (bits_of(values[i]) != bits_of(want.values[i]))
            return "value " + std::to_string(i) + " is " + show(values[i]) + ", fscanf reads " +
                   show(want.values[i]);
    if (got.end.at_end != want.end.at_end || got.end.line != want.end.line ||
        got.end.token != want.end.token)
        return "stops with " + show(got.end) + ", fscanf with " + show(want.end);
    if (got.nonfinite != want.nonfinite || got.first_nonfinite_line != want.first_nonfinite_line)
        return std::to_string(got.nonfinite) + " values not finite, the first at line " +
               std::to_string(got.first_nonfinite_line) +
               "; fscanf: " + std::to_string(want.nonfinite) + ", line " +
               std::to_string(want.first_nonfinite_line);
    return {};
}

std::string escaped(const std::string &text)
{
    std::string out = "\"";
    for (const char ch : text.substr(0, 200)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "\\n";
        else if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += ch;
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (text.size() > 200)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out + "\"";
}
