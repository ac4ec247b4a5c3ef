#pragma once

// The gateway's way to the web: the program's HTTP client, one network
// partition for each show and site, as a browser partitions its own.

#include "player/gateway.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform {
class Partition;
}

namespace player {

/// The partitions of the shows that are on, each made when first asked for.
/// A show's partitions end when it does, their connections closed at once,
/// and none is made for a show that has ended. Safe from several threads.
class ShowPartitions {
public:
    ShowPartitions() = default;
    ~ShowPartitions();
    ShowPartitions(const ShowPartitions&) = delete;
    ShowPartitions& operator=(const ShowPartitions&) = delete;

    /// The partition of \p key, or none when its show has ended.
    [[nodiscard]] std::shared_ptr<platform::Partition> of(const PartitionKey& key);
    /// Ends every partition of the shows before \p firstLive.
    void endBefore(std::uint64_t firstLive);

    /// How many partitions one show keeps: the least recently used idle one
    /// goes for a new one past it (the player page's show plays many sites).
    static constexpr std::size_t kPerShow = 8;

private:
    struct Kept {
        std::shared_ptr<platform::Partition> partition;
        std::uint64_t used = 0;
    };
    std::mutex mutex_;
    std::uint64_t firstLive_ = 0;
    std::uint64_t uses_ = 0;
    std::map<std::pair<std::uint64_t, std::string>, Kept> kept_;
};

/// What the gateway is given to reach the web with.
struct WebUpstream {
    Upstream upstream;
    Connector connect;
    std::function<void(std::uint64_t firstLive)> showsEndedBefore;
};

/// \returns the way to the web the program's gateway sends requests by: the
/// program's HTTP client, through the proxies the environment names, each
/// connection and each request on one judged by the request's guard, in the
/// partition of its show and site.
[[nodiscard]] WebUpstream webUpstream();

} // namespace player
