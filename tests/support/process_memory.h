#pragma once

// This process's memory, as the kernel reports it.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport {

/// A "Key:  N kB" line of /proc/self/status, in KiB (VmRSS:, VmHWM: …), or -1.
inline long long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return -1;
}

/// How much more this process holds at its peak from now on than it holds now:
/// the kernel's high-water mark, restarted here, less the resident memory here.
class PeakGrowth {
public:
    PeakGrowth() {
        std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark starts anew
        start_ = statusKiB("VmRSS:");
    }
    [[nodiscard]] long long kib() const { return statusKiB("VmHWM:") - start_; }
    [[nodiscard]] double mib() const { return static_cast<double>(kib()) / 1024; }

private:
    long long start_ = 0;
};

/// The resident memory of this process and all its descendants (the web
/// engine's processes among them), in KiB.
inline long long processTreeRssKiB() {
    struct Process {
        long pid, parent;
        long long rssKiB;
    };
    std::vector<Process> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        Process p{std::stol(name), -1, 0};
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) p.parent = std::stol(line.substr(5));
            if (line.rfind("VmRSS:", 0) == 0) p.rssKiB = std::stoll(line.substr(6));
        }
        all.push_back(p);
    }
    std::vector<long> tree{static_cast<long>(::getpid())};
    long long total = 0;
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const Process& p : all) {
            if (p.pid == tree[i]) total += p.rssKiB;
            if (p.parent == tree[i]) tree.push_back(p.pid);
        }
    return total;
}

} // namespace testsupport
