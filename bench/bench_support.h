#pragma once

// What every benchmark program needs: elapsed times, medians, and stopping
// with a reason when its set-up fails (a failed set-up prints no figure).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/// Stops the benchmark, saying \p what failed, unless \p ok.
inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: failed: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

} // namespace bench
