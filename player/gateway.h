#pragma once

#include "platform/http/http_exchange.h"
#include "player/http_message.h"
#include "player/own_origin.h"
#include "player/plays.h"
#include "player/relay.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

namespace player {

/// Sends one request upstream under a guard and within limits, handing its
/// answer to a receiver as it arrives, as platform::httpExchange() does.
using Upstream = std::function<platform::HttpResponse(
    const platform::HttpRequest&, const platform::HttpLimits&, const platform::Guard&,
    const platform::HttpWait&, const platform::HttpReceiver&)>;

/// What a request that came in on a connection gets, judged on its head.
struct Route {
    enum class Kind {
        Answer, ///< Gateway::answer() makes its answer
        Refuse, ///< \c refusal is said and the connection ends
        Tunnel  ///< the connection becomes a tunnel to \c tunnel (an https origin)
    };
    Kind kind = Kind::Answer;
    Answer refusal;
    std::string tunnel;
};

/// What the gateway is made with.
struct GatewaySetup {
    std::string origin;              ///< its own, where the player page lives (see kPlayerOrigin)
    std::string credential;          ///< the Proxy-Authorization value it admits
    std::string playerPage;          ///< the player page's bytes
    std::filesystem::path ruffleDir; ///< ruffle.js and its files
    platform::HttpLimits limits;
    Upstream upstream; ///< where requests go (the program's: webUpstream()); none: 502s
    int ownPort = 0;   ///< the port it listens on, which nothing it sends may reach; 0: origin's
};

/// The web view's one way to the network: its proxy. Every request the view
/// makes arrives here and is answered here, by request values, not sockets
/// (the socket side is GatewayServer's).
///
/// The view plays one thing at a time: a module, on the player page, or a
/// page, shown as it is; or nothing. A module's requests come from the player
/// page, and the page's address names the play they belong to by a token no
/// movie can guess or forge (it reaches the gateway only as the Referer that
/// the web engine itself sends). Each request is sent upstream at its own
/// address, under the reach of what plays (address_policy.h), and its answer
/// comes back as the server gave it, with the CORS headers the player page
/// needs, where Flash would have handed it to the movie: from the movie's own
/// origin always; from another one, media always and data only where that
/// origin's /crossdomain.xml admits the movie's host (cross_domain_policy.h).
/// Data no policy admits comes back without those headers and without its
/// body, so that the movie's request fails. When another thing plays, or
/// nothing, the requests of the one before are abandoned, and any that still
/// arrive are refused.
///
/// Safe to use from several threads at once.
class Gateway {
public:
    explicit Gateway(GatewaySetup setup);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    /// Plays the module at \p address (absolute http(s), wire form).
    /// \returns the token of this play, for the player page's address.
    std::string playModule(std::string_view address);
    /// Shows the page at \p address (absolute http(s), wire form) as it is.
    void showPage(std::string_view address);
    /// Plays nothing.
    void playNothing();
    /// Abandons every request for good, from any thread: the program is closing.
    void stop();

    /// The player page's address: playing the play of \p token, or blank for "".
    [[nodiscard]] std::string playerAddress(std::string_view token = {}) const;
    [[nodiscard]] const std::string& origin() const { return own_.origin(); }

    /// Whether \p request carries the gateway's credential.
    [[nodiscard]] bool admits(const Request& request) const;
    /// The answer to a request that does not.
    [[nodiscard]] Answer credentialRequired() const;
    /// Decides what \p request, its head read, gets. Outside a tunnel (\p
    /// tunnel empty) it must carry the credential; a CONNECT then opens a
    /// tunnel to an https origin, where \p canTunnel, and any other request
    /// must name an absolute http address. Inside a tunnel to \p tunnel, a
    /// request names a path of that origin, and its target becomes the
    /// absolute address.
    [[nodiscard]] Route route(Request& request, std::string_view tunnel, bool canTunnel) const;

    /// Answers \p request, whose target is absolute, through \p to. Blocks
    /// while it is sent upstream and its answer streams back: the head as soon
    /// as the answer's first bytes decide it, then each piece as it arrives, at
    /// the pace \p to takes it (a slow engine slows the upstream read).
    void answer(const Request& request, Responder& to);
    /// The same, the answer kept whole (an answer cut short: a 502).
    [[nodiscard]] Answer answer(const Request& request);

    /// How many upstream requests run at once at most; more wait their turn.
    static constexpr int kMaxUpstream = 6;

private:
    // The answer made at once, or one with no status when it went to \p to in pieces.
    Answer decide(const Request& request, Responder& to);
    Answer forward(const Request& request, const Play& play, Responder& to);
    platform::Guard guardFor(const Play& play, bool firstStep) const;
    bool policyAdmits(const Play& play, const Origin& data, const platform::HttpWait& wait);

    GatewaySetup setup_;
    OwnOrigin own_;
    int ownPort_ = 0;
    Plays plays_;
    std::counting_semaphore<kMaxUpstream> upstreamSlots_{kMaxUpstream};
};

} // namespace player
