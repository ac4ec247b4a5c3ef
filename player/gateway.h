#pragma once

// The gateway: routes each head and decides each request of the view.

#include "platform/http/http_exchange.h"
#include "platform/http/raw_connection.h"
#include "player/http_message.h"
#include "player/own_origin.h"
#include "player/plays.h"
#include "player/proxy_credential.h"
#include "player/refusal_log.h"
#include "player/relay.h"
#include "player/saved_objects.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

/// Whose upstream requests may share what a connection learns (the
/// connection itself, its DNS answer and TLS session, whether its server speaks
/// HTTP/2), as a browser's network partition: one show, and within it the site
/// (siteOf()) of what plays.
struct PartitionKey {
    std::uint64_t show = 0;
    std::string site;
    bool operator==(const PartitionKey&) const = default;
};

/// Sends one request upstream under a guard and within limits, in the
/// partition of its key, handing its answer to a receiver as it arrives, as
/// platform::httpExchange() does.
using Upstream = std::function<platform::HttpResponse(
    const platform::HttpRequest&, const platform::HttpLimits&, const platform::Guard&,
    const platform::HttpWait&, const platform::HttpReceiver&, const PartitionKey&)>;

/// A connection's tunnel to an https origin, opened by a CONNECT of \c show.
struct Tunnel {
    std::string origin; ///< "https://host[:port]"; "" for no tunnel
    std::uint64_t show = 0;
    /// "http://host[:port]": its origin where the engine speaks no TLS inside
    /// it (a ws:// WebSocket, which Chromium tunnels as well).
    std::string plainOrigin = {};
};

/// The user name of every credential the gateway gives.
inline constexpr char kProxyUser[] = "swfscout";

/// What the web engine answers the gateway's request for a credential with,
/// in one show (Gateway::beginShow()).
struct ShowCredential {
    std::string user;
    std::string password;
    bool operator==(const ShowCredential&) const = default;
};

/// What a request that came in on a connection gets, judged on its head.
struct Route {
    enum class Kind {
        Answer, ///< Gateway::answer() makes its answer
        Refuse, ///< \c refusal is said and the connection ends
        Tunnel  ///< the connection becomes a tunnel to \c tunnel (an https origin)
    };
    Kind kind = Kind::Answer;
    Answer refusal;
    Tunnel tunnel;
};

/// Opens a connection that leaves HTTP (a WebSocket's) to the server of an
/// address, under a guard and within limits, in the partition of its key.
using Connector = std::function<std::unique_ptr<platform::RawConnection>(
    const std::string& url, const platform::HttpLimits&, const platform::Guard&,
    const platform::HttpWait&, const PartitionKey&)>;

/// A WebSocket's way through the gateway: refused (\c refusal has a status),
/// or its server's answer head (and any bytes after it) with the connection,
/// open while \c open says so (the show that opened it).
struct WebSocketPassage {
    Answer refusal;
    std::string answered;
    std::unique_ptr<platform::RawConnection> upstream;
    platform::HttpWait open;
};

/// What the gateway is made with.
struct GatewaySetup {
    std::string origin;                ///< its own, where the player page lives (see kPlayerOrigin)
    std::string credential;            ///< the Proxy-Authorization value of its first show
    std::vector<PageFile> playerFiles; ///< the player's pages and scripts (playerFiles())
    std::filesystem::path ruffleDir;   ///< ruffle.js and its files
    platform::HttpLimits limits;
    Upstream upstream; ///< where requests go (the program's: webUpstream()); none: 502s
    /// Told that every show before the one given has ended, and so have their
    /// partitions (the program's: webUpstream()); may be empty.
    std::function<void(std::uint64_t firstLive)> showsEndedBefore = {};
    /// Where WebSockets go (the program's: webUpstream()); none: refused.
    Connector connect = {};
    int ownPort = 0; ///< the port it listens on, which nothing it sends may reach; 0: origin's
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
/// Each page the view loads is a show of its own (plays.h), and the engine
/// shows it with a profile of its own that answers with the show's own
/// credential. What an earlier show still sends (its documents, frames,
/// workers, requests kept alive after its renderer has gone) carries that
/// show's credential, and is refused however it names its page: it is never
/// judged by the reach of what is shown now.
///
/// Safe to use from several threads at once.
class Gateway {
public:
    explicit Gateway(GatewaySetup setup);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    /// Begins a show: the page the view loads next, with a profile of its own
    /// that answers with the credential returned. Plays nothing until told;
    /// every request of the shows before is abandoned, and refused from now on.
    ShowCredential beginShow();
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

    /// Whether \p request carries the credential of the show that is on.
    [[nodiscard]] bool admits(const Request& request) const;
    /// The answer to a request that does not.
    [[nodiscard]] Answer credentialRequired() const;
    /// Decides what \p request, its head read, gets. Outside a tunnel (\p
    /// tunnel's origin empty) it must carry the credential of the show that is
    /// on (none: a 407; an earlier show's: a 403), and is of that show; a
    /// CONNECT then opens a tunnel to an https origin, where \p canTunnel, and
    /// any other request must name an absolute http address. Inside a tunnel,
    /// a request is of the tunnel's show, names a path of its origin, and its
    /// target becomes the absolute address.
    [[nodiscard]] Route route(Request& request, const Tunnel& tunnel, bool canTunnel) const;

    /// Answers \p request, whose target is absolute, through \p to. Blocks
    /// while it is sent upstream and its answer streams back: the head as soon
    /// as the answer's first bytes decide it, then each piece as it arrives, at
    /// the pace \p to takes it (a slow engine slows the upstream read).
    void answer(const Request& request, Responder& to);
    /// The same, the answer kept whole (an answer cut short: a 502).
    [[nodiscard]] Answer answer(const Request& request);

    /// Opens the WebSocket \p request (isWebSocketUpgrade()) asks for, judged as
    /// any request of the show (only a page's: a movie has none): its
    /// connection under the reach of what plays, in the partition of its show,
    /// its upgrade sent, and its server's answer read. The bytes then pass both
    /// ways as they are, while the show lasts.
    [[nodiscard]] WebSocketPassage openWebSocket(const Request& request);

    /// The last few refusals, oldest first: for tests and the curious, never
    /// for the page (which sees a request fail, as a browser shows it).
    [[nodiscard]] std::vector<Refused> refusals() const;

    /// How many times the gateway has answered for \p path of its own origin
    /// (its query aside): for tests and benchmarks, which count what the
    /// engine fetched again and what it kept.
    [[nodiscard]] int ownAnswers(std::string_view path) const;

private:
    // The answer made at once, or one with no status when it went to \p to in pieces.
    Answer decide(const Request& request, Responder& to);
    Answer forward(const Request& request, const Play& play, Responder& to);
    Answer savedAnswer(const Request& request, const Play& play);
    /// The play \p request comes from, by its Referer (playOfReferer()).
    std::optional<std::string_view> playOf(const Request& request) const;
    platform::Guard guardFor(const Play& play, bool firstStep) const;
    static PartitionKey partitionOf(const Play& play);
    bool policyAdmits(const Play& play, const Origin& data, const platform::HttpWait& wait);

    GatewaySetup setup_;
    OwnOrigin own_;
    int ownPort_ = 0;
    Plays plays_;
    std::shared_ptr<RefusalLog> refused_ = std::make_shared<RefusalLog>();
    SavedObjects saved_;
};

} // namespace player
