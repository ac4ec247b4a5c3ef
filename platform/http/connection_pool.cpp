#include "platform/http/connection_pool.h"

#include <algorithm>
#include <curl/curl.h>
#include <utility>

namespace platform {
namespace {

// How many origins a set remembers having served.
constexpr std::size_t kOriginsKept = 8;

// scheme://host[:port] of \p url, as written: enough to tell sets apart.
std::string originOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

} // namespace

// The share's data, each under a lock of its own.
struct ConnectionPool::Locks {
    std::mutex byData[CURL_LOCK_DATA_LAST];
};

namespace {

void lockData(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<std::mutex*>(user)[data].lock();
}

void unlockData(CURL*, curl_lock_data data, void* user) {
    static_cast<std::mutex*>(user)[data].unlock();
}

} // namespace

ConnectionPool::ConnectionPool()
    : locks_(std::make_unique<Locks>()) {
    CURLSH* share = curl_share_init();
    if (share == nullptr) return;
    // Connections themselves are not shared: libcurl does not share them
    // between threads safely. DNS answers and TLS sessions are.
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockData) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockData) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, locks_->byData) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        curl_share_cleanup(share);
        return;
    }
    share_ = share;
}

ConnectionPool::~ConnectionPool() {
    for (const Set& set : idle_)
        curl_multi_cleanup(static_cast<CURLM*>(set.multi));
    if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

ConnectionPool::Lease ConnectionPool::take(std::string_view url) {
    std::string origin = originOf(url);
    {
        const std::lock_guard lock(mutex_);
        // The latest set that served the origin, else the latest given back.
        auto found = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Set& set) {
            return std::find(set.origins.begin(), set.origins.end(), origin) != set.origins.end();
        });
        if (found == idle_.rend() && !idle_.empty()) found = idle_.rbegin();
        if (found != idle_.rend()) {
            Set set = std::move(*found);
            idle_.erase(std::next(found).base());
            return Lease(this, std::move(set), std::move(origin));
        }
    }
    return Lease(this, Set{curl_multi_init(), {}}, std::move(origin));
}

void ConnectionPool::giveBack(Set set, std::string origin) {
    std::erase(set.origins, origin);
    set.origins.insert(set.origins.begin(), std::move(origin));
    if (set.origins.size() > kOriginsKept) set.origins.resize(kOriginsKept);
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(set));
    if (idle_.size() > kMaxIdle) { // the one given back longest ago goes
        curl_multi_cleanup(static_cast<CURLM*>(idle_.front().multi));
        idle_.erase(idle_.begin());
    }
}

ConnectionPool::Lease::Lease(ConnectionPool* pool, Set set, std::string origin)
    : pool_(pool)
    , set_(std::move(set))
    , origin_(std::move(origin)) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_)
    , set_(std::exchange(other.set_, {}))
    , origin_(std::move(other.origin_)) {}

ConnectionPool::Lease::~Lease() {
    if (set_.multi != nullptr) pool_->giveBack(std::move(set_), std::move(origin_));
}

} // namespace platform
