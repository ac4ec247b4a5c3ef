// The site of a web address, by the public suffix list.

#include "player/site.h"

#include <arpa/inet.h>
#include <libpsl.h>

namespace player {
namespace {

const psl_ctx_t* suffixList() {
    // The system's list where it has one, else the one built into libpsl.
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return list;
}

bool isAddress(const std::string& host) {
    in6_addr v6{};
    in_addr v4{};
    const std::string bare =
        host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    return inet_pton(AF_INET, bare.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, bare.c_str(), &v6) == 1;
}

} // namespace

std::string siteOf(const Origin& origin) {
    const char* domain = nullptr;
    if (!isAddress(origin.host) && suffixList() != nullptr)
        domain = psl_registrable_domain(suffixList(), origin.host.c_str());
    return origin.scheme + "://" + (domain != nullptr ? std::string(domain) : origin.host);
}

} // namespace player
