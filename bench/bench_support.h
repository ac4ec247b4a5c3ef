#pragma once

// What every benchmark program needs: elapsed times, medians, and stopping
// with a reason when its set-up fails (a failed set-up prints no figure).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    struct Process {
        long pid, parent;
        long long ticks;
    };
    std::vector<Process> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // After the name in parentheses: state, ppid, then 10 fields to utime and stime.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        std::vector<std::string> f;
        while (fields >> field && f.size() < 13)
            f.push_back(field);
        if (f.size() < 13) continue;
        all.push_back({std::stol(name), std::stol(f[1]), std::stoll(f[11]) + std::stoll(f[12])});
    }
    std::map<long, long long> ticks;
    std::vector<long> tree{static_cast<long>(::getpid())};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const Process& p : all) {
            if (p.pid == tree[i]) ticks[p.pid] = p.ticks;
            if (p.parent == tree[i]) tree.push_back(p.pid);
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
