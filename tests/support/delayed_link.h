#pragma once

// A link with latency, in user space on loopback (this kernel has no netem): a
// forwarder whose new connections wait one RTT before they are connected
// onward, and which holds every chunk RTT/2 each way. For benchmarks.

#include "tests/support/loopback_listener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {
namespace link_detail {

using Clock = std::chrono::steady_clock;

inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Bytes from one socket to another, each chunk delivered \p delay after it
// was read: a reader and a writer, so that delays overlap as on a real link.
class DelayedPipe {
public:
    DelayedPipe(int from, int to, std::chrono::microseconds delay)
        : from_(from)
        , to_(to)
        , delay_(delay) {
        reader_ = std::thread([this] { read(); });
        writer_ = std::thread([this] { write(); });
    }
    ~DelayedPipe() {
        reader_.join();
        writer_.join();
    }
    DelayedPipe(const DelayedPipe&) = delete;
    DelayedPipe& operator=(const DelayedPipe&) = delete;

private:
    void read() {
        char buffer[65536];
        for (;;) {
            const long n = ::recv(from_, buffer, sizeof buffer, 0);
            const std::lock_guard lock(mutex_);
            if (n <= 0) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            chunks_.push_back({Clock::now() + delay_, std::string(buffer, n)});
            changed_.notify_all();
        }
    }
    void write() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ended_ || !chunks_.empty(); });
            if (chunks_.empty()) { // the reader's end, after all it read
                ::shutdown(to_, SHUT_WR);
                return;
            }
            auto [due, bytes] = std::move(chunks_.front());
            chunks_.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(due);
            const bool sent = ::send(to_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                              static_cast<long>(bytes.size());
            lock.lock();
            if (!sent) {
                ::shutdown(from_, SHUT_RD);
                chunks_.clear();
            }
        }
    }

    int from_, to_;
    std::chrono::microseconds delay_;
    std::thread reader_, writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Clock::time_point, std::string>> chunks_;
    bool ended_ = false;
};

} // namespace link_detail

// The link: a new connection waits one RTT before it is connected onward to
// \p target, then every chunk is held RTT/2 each way.
/// Forwards every connection made to port() to \\p target on loopback, over the link.
class DelayedLink {
public:
    DelayedLink(int target, std::chrono::milliseconds rtt)
        : target_(target)
        , rtt_(rtt) {
        listener_ = listenOnLoopback(port_);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                ++connections_;
                const std::lock_guard lock(mutex_);
                links_.emplace_back([this, client] { link(client); });
            }
        });
    }
    ~DelayedLink() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            const std::lock_guard lock(mutex_);
            for (const int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : links_)
            t.join();
        ::close(listener_);
    }
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;

    [[nodiscard]] int port() const { return port_; }
    /// Connections made over the link so far.
    [[nodiscard]] int connections() const { return connections_; }

private:
    void link(int client) {
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::this_thread::sleep_for(rtt_);
        const int server = link_detail::connectTo(target_);
        if (server >= 0) {
            {
                const std::lock_guard lock(mutex_);
                open_.push_back(client);
                open_.push_back(server);
            }
            const auto half = std::chrono::duration_cast<std::chrono::microseconds>(rtt_) / 2;
            link_detail::DelayedPipe up(client, server, half);
            link_detail::DelayedPipe down(server, client, half);
        }
        const std::lock_guard lock(mutex_);
        std::erase(open_, client);
        std::erase(open_, server);
        ::close(client);
        if (server >= 0) ::close(server);
    }

    int target_;
    std::chrono::milliseconds rtt_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> links_;
    std::vector<int> open_;
};

} // namespace testsupport
