// Profiles: running sums of the deviations from the mean.
#include "analysis/profile.h"

void build_profile(const double *series, int32_t N, double *profile)
{
    build_profile_from(series + 1, N, profile);
}

void build_profile_from(const double *values, int32_t N, double *profile)
{
    const double count = N;
    // Each value is divided by N before it is added: the sum of the values
    // is never formed, so the mean can differ from sum/N in its last bits.
    double mean = 0;
    for (int32_t i = 1; i <= N; ++i)
        mean = mean + values[i - 1] / count;
    profile[0] = 0;
    for (int32_t i = 1; i <= N; ++i)
        profile[i] = profile[i - 1] + (values[i - 1] - mean);
}
