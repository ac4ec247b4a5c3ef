// The gateway's way to the web: a network partition per show and site.

#include "player/web_upstream.h"

#include "platform/http/environment_proxies.h"
#include "platform/http/partition.h"

#include <vector>

namespace player {

ShowPartitions::~ShowPartitions() {
    // UINT64_MAX is beyond every show, so every partition still kept is closed.
    endBefore(UINT64_MAX);
}

std::shared_ptr<platform::Partition> ShowPartitions::of(const PartitionKey& key) {
    const std::lock_guard lock(mutex_);
    // firstLive_ only rises, so a late request of an ended show gets nothing rather than a new
    // partition.
    if (key.show < firstLive_) return nullptr;
    Kept& kept = kept_[{key.show, key.site}];
    // A counter that only rises stamps each use, and the least recently used is the smallest
    // stamp.
    kept.used = ++uses_;
    if (kept.partition) return kept.partition;
    kept.partition = std::make_shared<platform::Partition>();
    // Past the show's bound, its least recently used idle partition goes.
    const auto first = kept_.lower_bound({key.show, std::string()});
    const auto last = kept_.lower_bound({key.show + 1, std::string()});
    // For example, a ninth site for show 5 makes the distance 9 > 8. If no partition is idle, none
    // goes and the show keeps more than kPerShow for now.
    if (static_cast<std::size_t>(std::distance(first, last)) > kPerShow) {
        auto oldest = last;
        for (auto at = first; at != last; ++at)
            if (at->second.partition->idle() &&
                (oldest == last || at->second.used < oldest->second.used))
                oldest = at;
        if (oldest != last) kept_.erase(oldest); // closed as its last holder lets go
    }
    return kept.partition;
}

void ShowPartitions::endBefore(std::uint64_t firstLive) {
    // Partitions are collected under the lock and closed after it is released, so other threads
    // are not held up while they close.
    std::vector<std::shared_ptr<platform::Partition>> ended;
    {
        const std::lock_guard lock(mutex_);
        // max keeps an older call from lowering the bound.
        firstLive_ = std::max(firstLive_, firstLive);
        // Ended shows sort first, so the loop stops at the first live one.
        for (auto at = kept_.begin(); at != kept_.end() && at->first.first < firstLive_;) {
            ended.push_back(std::move(at->second.partition));
            at = kept_.erase(at);
        }
    }
    // Its transfers end now, and its connections close, whoever still holds it.
    for (const auto& partition : ended)
        partition->close();
}

WebUpstream webUpstream() {
    // All three functions share the same proxies and partitions, which live as long as any copy of
    // them.
    auto proxies = std::make_shared<platform::EnvironmentProxies>();
    auto partitions = std::make_shared<ShowPartitions>();
    WebUpstream way;
    way.upstream = [proxies, partitions](
                       const platform::HttpRequest& request, const platform::HttpLimits& limits,
                       const platform::Guard& guard, const platform::HttpWait& wait,
                       const platform::HttpReceiver& receiver, const PartitionKey& key) {
        const std::shared_ptr<platform::Partition> partition = partitions->of(key);
        if (!partition) return platform::HttpResponse{}; // of a show that has ended
        // The caller's guard is copied, not changed, and each request reads the environment's
        // proxy addresses afresh.
        platform::Guard withProxies = guard;
        withProxies.proxies = proxies->addresses();
        return platform::httpExchange(request, limits, wait, &withProxies, receiver,
                                      partition.get());
    };
    way.connect =
        [proxies, partitions](const std::string& url, const platform::HttpLimits& limits,
                              const platform::Guard& guard, const platform::HttpWait& wait,
                              const PartitionKey& key) -> std::unique_ptr<platform::RawConnection> {
        const std::shared_ptr<platform::Partition> partition = partitions->of(key);
        if (!partition) return nullptr;
        platform::Guard withProxies = guard;
        withProxies.proxies = proxies->addresses();
        // The connection is given the partition's shared_ptr, so it can outlive the map's entry
        // until endBefore closes the partition.
        return std::make_unique<platform::RawConnection>(url, limits, wait, &withProxies,
                                                         partition);
    };
    // Called when shows end, so their partitions close at once.
    way.showsEndedBefore = [partitions](std::uint64_t firstLive) {
        partitions->endBefore(firstLive);
    };
    return way;
}

} // namespace player
