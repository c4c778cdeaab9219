// The result tables' line formats.
#include "results/lines.h"

#include <cmath>
#include <cstdio>

void append_value(std::string &line, double v)
{
    // glibc writes "-nan" for a NaN with its sign bit set; the tables show
    // one spelling only.
    if (std::isnan(v)) {
        line += " nan";
        return;
    }
    // The longest "%lf" of a double is 309 digits, the point and six more.
    char buf[400];
    const int len = std::snprintf(buf, sizeof buf, " %lf", v);
    line.append(buf, static_cast<size_t>(len));
}

std::array<std::string, 4> scale_lines(const scale_result &s)
{
    std::array<std::string, 4> lines;
    const std::string n = std::to_string(s.n);
    const double first[4] = {s.f_dfa1, s.f_dfa2, s.f2_dcca, s.rho};
    for (int k = 0; k < 4; ++k) {
        lines[k] = n;
        append_value(lines[k], first[k]);
    }
    append_value(lines[3], s.rho_spread);
    for (std::string &l : lines)
        l += '\n';
    return lines;
}

std::array<std::string, 4> scale_lines(const scale_result &s, const std::vector<double> &f1,
                                       const std::vector<double> &f2,
                                       const std::vector<double> &fxy)
{
    std::array<std::string, 4> lines = scale_lines(s);
    const std::string n = std::to_string(s.n);
    const std::vector<double> *columns[3] = {&f1, &f2, &fxy};
    for (int k = 0; k < 3; ++k) {
        lines[k] = n;
        for (const double v : *columns[k])
            append_value(lines[k], v);
        lines[k] += '\n';
    }
    return lines;
}
