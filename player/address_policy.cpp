// The places a played module may not reach, and its reach judged on each step.

#include "player/address_policy.h"

#include "platform/ascii.h"
#include "platform/http/percent_encoding.h"
#include "platform/http/socket_address.h"
#include "platform/http/url_parts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace player {
namespace {

Place placeOfV4(std::uint32_t a) { // host byte order
    const auto in = [a](std::uint32_t net, int bits) {
        return (a >> (32 - bits)) == (net >> (32 - bits));
    };
    if (in(0x00000000, 8)) return Place::ThisNetwork;          // 0/8, unspecified
    if (in(0x0A000000, 8)) return Place::Private;              // 10/8
    if (in(0x64400000, 10)) return Place::SharedNat;           // 100.64/10
    if (in(0x7F000000, 8)) return Place::Loopback;             // 127/8
    if (in(0xA9FE0000, 16)) return Place::LinkLocal;           // 169.254/16, cloud metadata
    if (in(0xAC100000, 12)) return Place::Private;             // 172.16/12
    if (in(0xC0000000, 24)) return Place::ProtocolAssignments; // 192.0.0/24
    if (in(0xC0A80000, 16)) return Place::Private;             // 192.168/16
    if (in(0xC6120000, 15)) return Place::Benchmarking;        // 198.18/15
    if (in(0xE0000000, 4)) return Place::Multicast;            // 224/4
    if (in(0xF0000000, 4)) return Place::Reserved;             // 240/4, 255.255.255.255
    return Place::Public;
}

// Reads four bytes as a big-endian IPv4 address in host order, the order placeOfV4 expects.
std::uint32_t v4At(const unsigned char* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

Place placeOfV6(const in6_addr& address) {
    const unsigned char* b = address.s6_addr;
    const auto zeros = [b](int from, int to) {
        return std::all_of(b + from, b + to, [](unsigned char c) { return c == 0; });
    };
    if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return placeOfV4(v4At(b + 12)); // mapped
    // This has to come before the twelve-zero test below, which would otherwise take ::1 as
    // ThisNetwork.
    if (zeros(0, 15) && b[15] == 1) return Place::Loopback;                             // ::1
    if (zeros(0, 12))
        return Place::ThisNetwork; // :: and the IPv4-compatible ::a.b.c.d (deprecated)
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12))
        return placeOfV4(v4At(b + 12));                                 // 64:ff9b::/96 NAT64
    // 6to4 carries the IPv4 address in bytes 2 to 5, right after the 2002 prefix.
    if (b[0] == 0x20 && b[1] == 0x02) return placeOfV4(v4At(b + 2));    // 2002::/16 6to4
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) { // 2001::/32 Teredo:
        const Place server = placeOfV4(v4At(b + 4));
        // A non-public server decides the place. Otherwise the client address, stored bit-inverted
        // in the last four bytes, is flipped back and judged.
        return server != Place::Public ? server : placeOfV4(~v4At(b + 12)); // client, inverted
    }
    if ((b[0] & 0xFE) == 0xFC) return Place::UniqueLocal;               // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return Place::LinkLocal; // fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return Place::SiteLocal; // fec0::/10
    if (b[0] == 0xFF) return Place::Multicast;                          // ff00::/8
    return Place::Public;
}

} // namespace

std::string_view nameOf(Place place) {
    switch (place) {
    case Place::Public:
        return "public";
    case Place::ThisNetwork:
        return "this network";
    case Place::Loopback:
        return "loopback";
    case Place::Private:
        return "private";
    case Place::SharedNat:
        return "carrier-grade NAT";
    case Place::LinkLocal:
        return "link-local";
    case Place::ProtocolAssignments:
        return "protocol assignments";
    case Place::Benchmarking:
        return "benchmarking";
    case Place::Multicast:
        return "multicast";
    case Place::Reserved:
        return "reserved";
    case Place::UniqueLocal:
        return "unique-local";
    case Place::SiteLocal:
        return "site-local";
    case Place::Unreadable:
        return "unreadable";
    }
    // Reached only for a value outside the enumerators.
    return "unreadable";
}

Place placeOf(const sockaddr& address) {
    if (address.sa_family == AF_INET)
        return placeOfV4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
    if (address.sa_family == AF_INET6)
        return placeOfV6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return Place::Unreadable;
}

Place placeOfHost(std::string_view written) {
    // Decoding and lowering first means "%31" or "LOCALHOST" are judged as "1" and "localhost".
    // Stripping trailing dots then lets "localhost." match.
    std::string host = platform::lowered(platform::percentDecoded(written));
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty()) return Place::Unreadable;
    if (host.front() == '[') {
        host = host.substr(1, host.find(']') - 1);
        // With escapes already decoded, "[fe80::1%25eth0]" is now "fe80::1%eth0", and cutting at
        // '%' leaves "fe80::1".
        host = host.substr(0, host.find('%')); // zone
        in6_addr v6{};
        return inet_pton(AF_INET6, host.c_str(), &v6) == 1 ? placeOfV6(v6) : Place::Unreadable;
    }
    // inet_aton reads every numeric spelling a URL parser does: one to four
    // parts, each decimal, octal (leading 0) or hexadecimal (0x).
    in_addr v4{};
    // For example, "2130706433" and "0x7f.1" both become 0x7F000001, which is Loopback.
    if (inet_aton(host.c_str(), &v4) == 1) return placeOfV4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return placeOfV6(v6);
    // Any name that is not numeric is judged only by its spelling; its resolution is never
    // consulted here.
    return host == "localhost" || host.ends_with(".localhost") ? Place::Loopback : Place::Public;
}

bool reachesOwnPort(const platform::ConnectStep& step, int port) {
    // With no proxy, the connected peer's own address and port decide.
    if (!step.viaProxy) return platform::portOf(step.peer) == port && !isPublicAddress(step.peer);
    const std::optional<Origin> to = originOf(step.url);
    // With a proxy, a URL with no readable origin is taken as reaching the gateway's port, so it
    // is refused.
    return !to || (to->port == port && !isPublicHost(to->host));
}

ModuleReach::ModuleReach(std::string_view moduleAddress)
    : origin_(originOf(moduleAddress)) {}

std::string_view ModuleReach::refusalOfModuleStep(const platform::ConnectStep& step) {
    const std::optional<Origin> to = originOf(step.url);
    // If either origin cannot be read, the step is refused as unreadable.
    if (!to || !origin_) return nameOf(Place::Unreadable);
    // Only steps to the module's own origin get this pass, and only while its space is still
    // Unknown. Every later step falls through to the general rule.
    if (*to == *origin_ && originSpace_.load() == Unknown) {
        if (!step.connected) return {}; // an attempt: the user's own choice
        const Place place = step.viaProxy ? placeOfHost(to->host) : placeOf(step.peer);
        int unknown = Unknown;
        // compare_exchange_strong lets exactly one thread fix the space. A thread that loses the
        // race is judged by refusalOfRequest against the space the winner stored.
        if (originSpace_.compare_exchange_strong(unknown, place == Place::Public ? Public : Local))
            return {};
    }
    return refusalOfRequest(step);
}

std::string_view ModuleReach::refusalOfRequest(const platform::ConnectStep& step) const {
    const std::optional<Origin> to = originOf(step.url);
    if (!to) return nameOf(Place::Unreadable);
    const Place place = step.viaProxy ? placeOfHost(to->host) : placeOf(step.peer);
    if (place == Place::Public) return {};
    if (origin_ && *to == *origin_ && originSpace_.load() == Local) return {};
    return nameOf(place);
}

} // namespace player
