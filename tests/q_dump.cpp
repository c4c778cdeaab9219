// q_dump: the fluctuation functions of order q, and the logarithm and power
// they are built on, with all their digits, for tests/q_moments_oracle.py.
// Reads whitespace-separated tokens from standard input:
//   F NQ q... NRUNS len... values...   F_q of the values, taken as runs of
//                                      the given lengths (one add() each,
//                                      merged in order), one %a per line
//   exp2 N x...                        2^x, one %a per line
//   log2 N v...                        "k r" of log2_parts(v), %a each
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "analysis/q_math.h"
#include "analysis/q_moments.h"

namespace
{

double next(std::istream &in)
{
    std::string t;
    if (!(in >> t)) {
        std::fprintf(stderr, "q_dump: input ends early\n");
        std::exit(2);
    }
    return std::strtod(t.c_str(), nullptr);
}

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    std::string what;
    std::cin >> what;
    if (what == "F") {
        std::vector<double> q(static_cast<size_t>(next(std::cin)));
        for (double &x : q)
            x = next(std::cin);
        std::vector<size_t> runs(static_cast<size_t>(next(std::cin)));
        size_t total = 0;
        for (size_t &r : runs)
            total += r = static_cast<size_t>(next(std::cin));
        std::vector<double> v(total);
        for (double &x : v)
            x = next(std::cin);
        const q_moments m(q);
        q_sums s = m.empty();
        size_t at = 0;
        for (size_t r : runs) {
            q_sums t = m.empty();
            m.add(t, v.data() + at, r);
            m.merge(s, t);
            at += r;
        }
        std::vector<double> out(q.size());
        m.finish(s, 1.0, out.data());
        for (double f : out)
            std::printf("%a\n", f);
    } else if (what == "exp2" || what == "log2") {
        const size_t n = static_cast<size_t>(next(std::cin));
        for (size_t i = 0; i < n; ++i) {
            const double x = next(std::cin);
            if (what == "exp2") {
                std::printf("%a\n", qmath::exp2(x));
            } else {
                double k, r;
                qmath::log2_parts(x, k, r);
                std::printf("%a %a\n", k, r);
            }
        }
    } else {
        std::fprintf(stderr, "usage: q_dump {F|exp2|log2} ... < input\n");
        return 2;
    }
    return 0;
}
