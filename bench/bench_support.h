#pragma once

// What every benchmark program needs: elapsed times, medians, and stopping
// with a reason when its set-up fails (a failed set-up prints no figure).

#include "tests/support/process_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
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

/// The CPU time (user and system, in clock ticks) of this process and each of
/// its descendants, by process.
inline std::map<long, long long> treeTicks() {
    std::map<long, long long> ticks;
    for (const long pid : testsupport::processTree()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // After the name in parentheses: 11 fields, then utime and stime.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 0; i < 11; ++i)
            fields >> field;
        if (fields >> utime >> stime) ticks[pid] = utime + stime;
    }
    return ticks;
}

/// The CPU seconds this process and its descendants (the web engine's
/// processes among them) have used since \p before, a treeTicks() reading.
inline double treeCpuSecondsSince(const std::map<long, long long>& before) {
    long long used = 0;
    for (const auto& [pid, ticks] : treeTicks()) {
        const auto was = before.find(pid);
        used += ticks - (was != before.end() ? was->second : 0);
    }
    return static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace bench
