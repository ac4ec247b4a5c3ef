#pragma once

// Which network addresses a played module may reach, after the Private Network
// Access model of browsers: the public internet, yes; this computer and its
// local networks, only the module's own server.

#include "platform/http/transfer.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace player {

/// Whether \p address is on the public internet. Loopback, private, shared
/// (100.64/10), link-local, unique-local, site-local, multicast, broadcast,
/// unspecified and reserved addresses are not, and neither are IPv6 forms that
/// carry one of those IPv4 addresses (mapped, compatible, NAT64, 6to4, Teredo).
[[nodiscard]] bool isPublicAddress(const sockaddr& address);

/// The same for a host as a web address carries it, when no connection tells
/// where it leads (a proxy resolves it): numeric hosts in any spelling a URL
/// parser accepts ("2130706433", "0x7f.1", "0177.0.0.1", "[::ffff:7f00:1]",
/// percent-escaped or with a trailing dot) are judged as addresses; "localhost"
/// and its subdomains are local; any other name counts as public.
[[nodiscard]] bool isPublicHost(std::string_view host);

/// Scheme, host and port of a web address, as a URL parser reads them: lower
/// case, numeric hosts normalised, the default port filled in.
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};

/// \returns the origin of an absolute http(s) address, or nothing.
[[nodiscard]] std::optional<Origin> originOf(std::string_view address);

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
    [[nodiscard]] bool allowsModuleStep(const platform::ConnectStep& step);

    /// The check for every request the module makes.
    [[nodiscard]] bool allowsRequest(const platform::ConnectStep& step) const;

private:
    enum Space : int { Unknown, Public, Local };
    std::optional<Origin> origin_;
    std::atomic<int> originSpace_{Unknown};
};

} // namespace player
