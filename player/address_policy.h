#pragma once

// Which network addresses a played module may reach, after the Private Network
// Access model of browsers: the public internet, yes; this computer and its
// local networks, only the module's own server.

#include "platform/http/transfer.h"
#include "player/origin.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace player {

/// Where an address is, as far as a module's reach goes: on the public
/// internet, or in one of the places that are not.
enum class Place {
    Public,
    ThisNetwork,         ///< 0/8, the unspecified :: (and the deprecated ::a.b.c.d)
    Loopback,            ///< 127/8, ::1, "localhost" and its subdomains
    Private,             ///< 10/8, 172.16/12, 192.168/16
    SharedNat,           ///< 100.64/10, carrier-grade NAT
    LinkLocal,           ///< 169.254/16 (cloud metadata among them), fe80::/10
    ProtocolAssignments, ///< 192.0.0/24
    Benchmarking,        ///< 198.18/15
    Multicast,           ///< 224/4, ff00::/8
    Reserved,            ///< 240/4, the broadcast address among them
    UniqueLocal,         ///< fc00::/7
    SiteLocal,           ///< fec0::/10
    Unreadable           ///< no host a URL parser reads
};

/// The place's name, as a refusal gives it ("loopback", "private", ...).
[[nodiscard]] std::string_view nameOf(Place place);

/// Where \p address is. IPv6 forms that carry an IPv4 address (mapped,
/// NAT64, 6to4, Teredo's server and client) are where that address is.
[[nodiscard]] Place placeOf(const sockaddr& address);

/// The same for a host as a web address carries it, when no connection tells
/// where it leads (a proxy resolves it): numeric hosts in any spelling a URL
/// parser accepts ("2130706433", "0x7f.1", "0177.0.0.1", "[::ffff:7f00:1]",
/// percent-escaped or with a trailing dot) are judged as addresses; "localhost"
/// and its subdomains are loopback; any other name counts as public.
[[nodiscard]] Place placeOfHost(std::string_view host);

/// Whether \p address is on the public internet.
[[nodiscard]] inline bool isPublicAddress(const sockaddr& address) {
    return placeOf(address) == Place::Public;
}
/// Whether \p host is, as placeOfHost() reads it.
[[nodiscard]] inline bool isPublicHost(std::string_view host) {
    return placeOfHost(host) == Place::Public;
}

/// Why a step is refused: the gateway's own port.
inline constexpr std::string_view kOwnPortRefusal = "the gateway's own port";

/// Whether \p step leads to \p port of this computer, the gateway's own, in
/// whatever spelling: by the host as written when a proxy resolves it (a host
/// no parser reads counts as this computer), else by the peer's address.
[[nodiscard]] bool reachesOwnPort(const platform::ConnectStep& step, int port);

/// The reach of one played module. A request may go to a public address. One
/// that would reach a local address is refused unless it goes to the module's
/// own origin and that origin was itself local when the module was fetched (a
/// public server whose name later resolves to a local address gets nothing).
/// Where the origin lives is read off the first connection of the module's
/// own fetch that stands, never off an attempt. Safe to use from several
/// threads at once.
class ModuleReach {
public:
    explicit ModuleReach(std::string_view moduleAddress);

    /// The check for fetching the module itself: its own origin may be tried
    /// wherever it lives (the user chose it), and its first connection that
    /// stands tells where that is; redirect hops follow the rule above.
    /// \returns why \p step is refused, the name of the place it leads to;
    /// "" where it is not.
    [[nodiscard]] std::string_view refusalOfModuleStep(const platform::ConnectStep& step);
    /// The check for every request the module makes, the same way.
    [[nodiscard]] std::string_view refusalOfRequest(const platform::ConnectStep& step) const;

    [[nodiscard]] bool allowsModuleStep(const platform::ConnectStep& step) {
        return refusalOfModuleStep(step).empty();
    }
    [[nodiscard]] bool allowsRequest(const platform::ConnectStep& step) const {
        return refusalOfRequest(step).empty();
    }

private:
    enum Space : int { Unknown, Public, Local };
    std::optional<Origin> origin_;
    std::atomic<int> originSpace_{Unknown};
};

} // namespace player
