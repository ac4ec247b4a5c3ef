// Fuzzes the two readers of one question, where a host leads: placeOfHost(),
// which judges a host as a web address carries it (the gateway's judgement of
// a request a proxy resolves), and libcurl's URL parser followed by placeOf()
// for the address it reads, where it reads one (what the proxy connects to).
// The host the parser reads must be judged the same as that address, and a
// plain host as it was written the same as the parser's spelling of it
// (where that holds no escape). Any disagreement aborts.

#include "player/address_policy.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Where \p host leads as a socket address, when it is one: a dotted IPv4
// address or an IPv6 one in brackets (its zone aside).
bool addressOf(const std::string& host, sockaddr_storage& out) {
    out = {};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
        v6.sin6_family = AF_INET6;
        const std::string inside = host.substr(1, host.find_first_of("%]") - 1);
        return inet_pton(AF_INET6, inside.c_str(), &v6.sin6_addr) == 1;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    return inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1;
}

bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Whether \p host is written as RFC 3986 writes a host, so that the address
// made of it has it for its host and nothing else: a name of unreserved
// characters, sub-delimiters and escapes, or an IPv6 literal in brackets with
// an escaped zone ("%25") of unreserved characters.
bool isPlainHost(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() != '[') {
        for (const char c : host)
            if (!isUnreserved(c) &&
                std::string_view("!$&'()*+,;=%").find(c) == std::string_view::npos)
                return false;
        return true;
    }
    if (host.size() < 3 || host.back() != ']') return false;
    std::string_view inside = host.substr(1, host.size() - 2);
    const std::size_t zone = inside.find("%25");
    if (zone != std::string_view::npos) {
        for (const char c : inside.substr(zone + 3))
            if (!isUnreserved(c)) return false;
        inside = inside.substr(0, zone);
    }
    for (const char c : inside)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == ':' || c == '.'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string written(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    const auto origin = player::originOf("http://" + written + "/");
    if (!origin) return 0; // no address a request could go to
    const std::string& parsed = origin->host;
    const player::Place judged = player::placeOfHost(parsed);

    sockaddr_storage address;
    if (addressOf(parsed, address))
        check(judged == player::placeOf(reinterpret_cast<const sockaddr&>(address)));

    // The parser decodes a host's escapes; one it left (an escape of an escape,
    // or none at all) is decoded again by placeOfHost(), as a proxy might,
    // which can only make a host less public than as written.
    if (isPlainHost(written) && parsed.find('%') == std::string::npos)
        check(player::placeOfHost(written) == judged);
    return 0;
}
