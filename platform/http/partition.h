#pragma once

// One network partition: the connections, DNS answers and TLS sessions that
// one party's requests share, and the loop that drives them.

#include "platform/http/transfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

/// Keeps the connections of one party's requests, as a browser keeps those of
/// one network partition: what one partition learns (connections, DNS
/// answers, TLS sessions, which servers speak HTTP/2) is never used by
/// another. One thread drives all of its transfers at once; each request's
/// answer is handed to the thread that asked for it, and a transfer whose
/// reader is behind is paused, so that a slow reader holds no other transfer.
///
/// Within it, an origin gets at most kPerOrigin requests at once over
/// HTTP/1 (more wait their turn, and requests to other origins do not), and
/// as many as it takes over one HTTP/2 connection once it has answered in
/// HTTP/2 (a stream the server refused unprocessed, libcurl sends again). A
/// request that may be sent twice and failed on a kept connection before any
/// of its answer came (one the server had said GOAWAY on) goes out again once,
/// on a new connection. A kept connection that received bytes while
/// idle, or that stayed idle kIdleLimit, is closed, never reused; a request
/// refused because of such bytes goes out again on a new connection. A
/// cancelled transfer ends at once, whatever it is doing (a lookup included).
///
/// Safe to use from several threads at once.
class Partition {
public:
    Partition();
    /// Closes, as close() does.
    ~Partition();
    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;

    /// Ends every transfer at once (each fails) and closes every connection;
    /// a transfer started later fails at once.
    void close();

    /// Whether no transfer runs or waits.
    [[nodiscard]] bool idle() const;
    /// Its share of DNS answers and TLS sessions (a CURLSH*, or null), for a
    /// connection of the partition's that leaves HTTP (raw_connection.h).
    [[nodiscard]] void* share() const { return share_; }
    /// How many connections it has opened so far: for tests and benchmarks.
    [[nodiscard]] int connectionsOpened() const;

    /// How many HTTP/1 requests to one origin run at once, as Chromium's sockets per host.
    static constexpr int kPerOrigin = 6;
    /// How many HTTP/2 streams to one origin run at once.
    static constexpr int kStreamsPerOrigin = 100;
    /// How many connections it holds at most, for all origins together.
    static constexpr long kMaxConnections = 256;
    /// How long a kept connection may stay unused, as Chromium keeps a used socket.
    static constexpr std::chrono::seconds kIdleLimit{300};

    struct Job;

private:
    friend bool detail::runTransfer(Partition&, void*, const detail::HeaderLine&, const BodyWriter&,
                                    const HttpLimits&, const HttpWait&, const Guard*,
                                    const BodyStream*);
    using Clock = std::chrono::steady_clock;
    struct Command {
        enum class Kind { Add, Remove, Resume } kind;
        std::shared_ptr<Job> job;
    };
    struct Socket {
        std::uint64_t id = 0;
        int localPort = 0; ///< 0 until read
        int busy = 0;      ///< transfers on it
        bool served = false;
        bool http2 = false;
        bool closing = false; ///< shut down by us: libcurl finds it dead
        Clock::time_point idleSince;
    };

    // From any thread.
    void post(Command command);
    // The loop's own.
    void loop();
    void start(const std::shared_ptr<Job>& job);
    void finish(const std::shared_ptr<Job>& job, int result);
    void release(Job& job, bool http2 = false);
    void sweep(Clock::time_point now);
    int socketAt(int localPort);
    void admitWaiting(const std::string& origin);

    static int onSocket(void* user, int fd, int purpose);
    static int onClose(void* user, int fd);
    static int beforeRequest(void* user, char* peerIp, char* localIp, int peerPort, int localPort);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t onUpload(char* data, std::size_t size, std::size_t count, void* user);

    void* multi_ = nullptr; ///< a CURLM*
    void* share_ = nullptr; ///< a CURLSH* of DNS answers and TLS sessions
    struct ShareLocks;
    std::unique_ptr<ShareLocks> shareLocks_;
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    bool closing_ = false;
    int waiting_ = 0; ///< jobs posted and not finished
    std::thread thread_;

    // The loop's own, never touched by another thread while it runs.
    std::map<int, Socket> sockets_;
    std::uint64_t nextSocket_ = 1;
    std::vector<std::shared_ptr<Job>> running_;
    std::map<std::string, int> perOrigin_; ///< requests running to each origin
    std::map<std::string, std::deque<std::shared_ptr<Job>>> queued_;
    std::map<std::string, bool> http2_; ///< origins known to answer in HTTP/2
    std::vector<std::string> learned_;  ///< origins just found to, whose waiting requests may go
    Clock::time_point lastSweep_;
    std::atomic<int> opened_{0};
};

} // namespace platform
