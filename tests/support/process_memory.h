#pragma once

// This process's memory and its threads and descendants, as the kernel reports them.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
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

/// The names of this process's threads (what each set as its name).
inline std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

/// The ids of this process and all its descendants (the web engine's
/// processes among them), this process first.
inline std::vector<long> processTree() {
    std::vector<std::pair<long, long>> parents; // (pid, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // After the name in parentheses: the state, then the parent's id.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        long parent = -1;
        fields >> state >> parent;
        parents.emplace_back(std::stol(name), parent);
    }
    std::vector<long> tree{static_cast<long>(::getpid())};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);
    return tree;
}

/// The resident memory of this process and all its descendants, in KiB.
inline long long processTreeRssKiB() {
    long long total = 0;
    for (const long pid : processTree()) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) total += std::stoll(line.substr(6));
    }
    return total;
}

} // namespace testsupport
