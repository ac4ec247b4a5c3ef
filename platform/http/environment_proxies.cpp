// The proxies the environment names, as socket addresses.

#include "platform/http/environment_proxies.h"

#include "platform/http/url_parts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <string>

namespace platform {
namespace {

// Only these names are read, in this order, which is also the order of the addresses found.
constexpr const char* kVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY"};

void resolveInto(std::string proxy, std::vector<sockaddr_storage>& found) {
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    const std::optional<UrlParts> parts = parseUrl(proxy, {});
    if (!parts) return;
    std::string name = parts->host;
    // Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1" for getaddrinfo.
    if (name.size() > 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A proxy given without a port is looked up on 1080.
    const char* port = parts->port.empty() ? "1080" : parts->port.c_str();
    if (getaddrinfo(name.c_str(), port, &hints, &list) != 0) return;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        sockaddr_storage address{};
        // The copy is capped at the storage's size.
        std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
        found.push_back(address);
    }
    freeaddrinfo(list);
}

} // namespace

// Each value is followed by a newline, so an unset variable and an empty one give the same string.
// The result is the key for the cache.
static std::string variableValues() {
    std::string values;
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        values += value != nullptr ? value : "";
        values += '\n';
    }
    return values;
}

std::vector<sockaddr_storage> environmentProxies() {
    std::vector<sockaddr_storage> found;
    // Unset and empty variables are skipped. A proxy named by two variables adds its addresses
    // twice.
    for (const char* name : kVariables)
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            resolveInto(value, found);
    return found;
}

std::vector<sockaddr_storage> EnvironmentProxies::addresses() {
    // The environment is read outside the lock. The lookup runs under it, so concurrent callers
    // wait for one lookup and each gets a copy.
    std::string values = variableValues();
    const std::lock_guard lock(mutex_);
    if (!found_ || values != values_) {
        addresses_ = environmentProxies();
        values_ = std::move(values);
        found_ = true;
    }
    return addresses_;
}

} // namespace platform
