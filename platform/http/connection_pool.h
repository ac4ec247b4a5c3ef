#pragma once

// Connections kept for the requests after, as a browser keeps them.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Keeps the connections of finished requests open for the next ones, with
/// the DNS answers and TLS sessions they used and each connection set's CA
/// store read once. Requests that run at once each take a connection set of
/// their own (one libcurl multi handle, used by one thread at a time), so a
/// stalled answer never holds another request; a request takes the set that
/// last served its origin, so a host gets at most as many connections as
/// requests to it run at once. A connection whose transfer failed, was cut or
/// abandoned is closed, never kept. Safe to use from several threads at once;
/// it must outlive every request made with it.
class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

private:
    struct Set {
        void* multi = nullptr;            ///< a CURLM*, its connections in it
        std::vector<std::string> origins; ///< that it served, the latest first
    };

public:
    /// One request's hold on a connection set, given back when it ends.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        [[nodiscard]] void* multi() const { return set_.multi; }    ///< a CURLM*
        [[nodiscard]] void* share() const { return pool_->share_; } ///< a CURLSH*, or null

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool* pool, Set set, std::string origin);
        ConnectionPool* pool_;
        Set set_;
        std::string origin_;
    };

    /// A connection set for a request to \p url: the one that last served its
    /// origin when it is free, else another, else a new one. Without one (out
    /// of memory), multi() is null.
    [[nodiscard]] Lease take(std::string_view url);

    /// How many connection sets the pool keeps while none is in use.
    static constexpr std::size_t kMaxIdle = 8;

private:
    void giveBack(Set set, std::string origin);

    void* share_ = nullptr; ///< a CURLSH* of DNS answers and TLS sessions
    std::mutex mutex_;
    std::vector<Set> idle_; ///< the latest given back last
    struct Locks;
    std::unique_ptr<Locks> locks_;
};

} // namespace platform
