#pragma once

// Local peers that knock at the player's gateway without its credential, as
// any program on the computer could: many connections at once, each either
// trickling a request head a byte a second or announcing an 8 MiB body and
// sending it. A connection the gateway closes is opened again within a
// second, so that the pressure lasts. All on loopback; it stops when it goes out of scope.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class GatewayFlood {
public:
    enum class Kind { Trickle, Bodies };

    GatewayFlood(int port, int connections, Kind kind)
        : port_(port)
        , kind_(kind)
        , fds_(static_cast<std::size_t>(connections), -1)
        , sent_(fds_.size(), 0) {
        thread_ = std::thread([this] { run(); });
    }
    ~GatewayFlood() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    GatewayFlood(const GatewayFlood&) = delete;
    GatewayFlood& operator=(const GatewayFlood&) = delete;

    /// Connections opened so far, reopened ones included.
    [[nodiscard]] long opened() const { return opened_; }
    /// Connections open now.
    [[nodiscard]] long open() const { return open_; }

    static constexpr std::size_t kBodyBytes = std::size_t{8} << 20;

private:
    void run() {
        const std::string head =
            "POST http://data.example/upload HTTP/1.1\r\nHost: data.example\r\nContent-Type: "
            "application/octet-stream\r\nContent-Length: " +
            std::to_string(kBodyBytes) + "\r\n\r\n";
        const std::string chunk(64 * 1024, 'x');
        auto nextSecond = std::chrono::steady_clock::now();
        while (!stop_) {
            // Once a second: a byte more of each trickled head, and closed connections opened again.
            const bool byteDue = std::chrono::steady_clock::now() >= nextSecond;
            if (byteDue) nextSecond = std::chrono::steady_clock::now() + std::chrono::seconds{1};
            long openNow = 0;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0 && byteDue) reopen(i);
                if (fds_[i] >= 0) ++openNow;
            }
            open_ = openNow;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) continue;
                if (kind_ == Kind::Trickle) {
                    if (byteDue) {
                        const char byte = head[sent_[i]++ % (head.size() - 4)]; // never the head's end
                        if (::send(fds_[i], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN)
                            drop(i);
                    }
                    continue;
                }
                // The head, then the body, as fast as the gateway takes it.
                const std::string_view part = sent_[i] < head.size()
                                                  ? std::string_view(head).substr(sent_[i])
                                                  : std::string_view(chunk);
                const ssize_t n = ::send(fds_[i], part.data(), part.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) sent_[i] += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || sent_[i] >= head.size() + kBodyBytes)
                    drop(i);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{kind_ == Kind::Trickle ? 50 : 5});
        }
    }

    void reopen(std::size_t i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port_));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            return;
        }
        fds_[i] = fd;
        sent_[i] = 0;
        ++opened_;
    }
    void drop(std::size_t i) {
        ::close(fds_[i]);
        fds_[i] = -1;
    }

    int port_;
    Kind kind_;
    std::vector<int> fds_;
    std::vector<std::size_t> sent_;
    std::atomic<bool> stop_{false};
    std::atomic<long> opened_{0};
    std::atomic<long> open_{0};
    std::thread thread_;
};

} // namespace testsupport
