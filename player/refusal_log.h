#pragma once

// The last few connections the reach of a play refused, kept for tests and
// the curious: never shown to a page, which sees its request fail.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace player {

/// A connection refused, and why: the place its address is in (loopback,
/// private, ...), or the gateway's own port.
struct Refused {
    std::string address;
    std::string why;
    bool operator==(const Refused&) const = default;
};

/// The last kKept refusals, oldest first; noted from any thread.
class RefusalLog {
public:
    static constexpr std::size_t kKept = 64;

    void note(std::string_view address, std::string_view why);
    [[nodiscard]] std::vector<Refused> kept() const;

private:
    mutable std::mutex mutex_;
    std::vector<Refused> kept_;
};

} // namespace player
