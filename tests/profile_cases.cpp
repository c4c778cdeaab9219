/*
 * Turns a named case into a reproducible pair of profiles, each held in N + 1 elements because the
 * profile is indexed up to N.
 */
#include "profile_cases.h"

#include "analysis/profile.h"

void PrintTo(const profile_case &c, std::ostream *os)
{
    *os << c.name;
}

void make_profiles(const profile_case &c, std::vector<double> &X, std::vector<double> &Y)
{
    const series_pair s =
        correlated_series(c.x, c.N, static_cast<uint64_t>(c.N) * 7 + static_cast<uint64_t>(c.x));
    X.assign(c.N + 1, 0);
    Y.assign(c.N + 1, 0);
    build_profile(s.x.data(), c.N, X.data());
    build_profile(s.y.data(), c.N, Y.data());
}
