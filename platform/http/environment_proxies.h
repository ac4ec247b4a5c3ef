#pragma once

// The proxies the environment names.

#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace platform {

/// The socket addresses of the proxies named by the environment variables
/// libcurl reads (http_proxy, https_proxy, all_proxy and their upper-case
/// forms). A connection to one of them is a connection to a proxy.
[[nodiscard]] std::vector<sockaddr_storage> environmentProxies();

/// The same, looked up again only when the variables change: for a caller
/// that makes many requests. Safe to use from several threads.
class EnvironmentProxies {
public:
    [[nodiscard]] std::vector<sockaddr_storage> addresses();

private:
    std::mutex mutex_;
    std::string values_; // the variables' values the addresses were found for
    bool found_ = false;
    std::vector<sockaddr_storage> addresses_;
};

} // namespace platform
