#pragma once

// A TCP service of a test's own on 127.0.0.1: each connection served on a
// thread of its own, every one of them shut and joined when the service goes.

#include "tests/support/loopback_listener.h"

#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class LoopbackService {
public:
    /// Serves each connection with \p serve(fd, number), numbered from 1; \p
    /// serve owns the socket (closes it) once it is given.
    explicit LoopbackService(std::function<void(int fd, int number)> serve)
        : serve_(std::move(serve))
        , listener_(listenOnLoopback(port_)) {
        acceptor_ = std::thread([this] {
            for (int number = 1;; ++number) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                const std::lock_guard lock(mutex_);
                open_.push_back(fd);
                threads_.emplace_back([this, fd, number] { serve_(fd, number); });
            }
        });
    }
    ~LoopbackService() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            const std::lock_guard lock(mutex_);
            for (const int fd : open_)
                ::shutdown(fd, SHUT_RDWR); // every read of every connection ends now
        }
        for (std::thread& t : threads_)
            t.join();
        ::close(listener_);
    }
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    std::function<void(int, int)> serve_;
    int port_ = 0; // before the listener, which sets it
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> open_;
};

} // namespace testsupport
