// Profiles: the running sums of a series' deviations from its mean, the
// input of every evaluation. Pure computation; a value that is not finite
// makes every element after 0 non-finite, and nothing reports it.
#pragma once

#include <cstdint>

// profile[0] = 0, profile[i] = profile[i-1] + (series[i] - mean), where
// mean is the running sum of series[i] / N for i = 1..N. The mean is used
// as accumulated, so a rounding error in it drifts along the profile.
// series and profile are 1-based, N+1 elements.
void build_profile(const double *series, int32_t N, double *profile);

// The same profile from values[0..N-1], a series held 0-based: the value
// of series[i] is values[i-1]. Same doubles.
void build_profile_from(const double *values, int32_t N, double *profile);
