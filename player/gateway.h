#pragma once

#include "platform/http/http_exchange.h"
#include "player/address_policy.h"
#include "player/http_message.h"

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

/// Where the gateway's answer to one request goes, as it is made: whole, or
/// its head and then its body piece by piece as it arrives from upstream.
/// Each call \returns false when the answer can go no further (the engine is
/// gone); the gateway then abandons it.
class Responder {
public:
    virtual ~Responder() = default;
    /// An answer made at once.
    virtual bool whole(const Answer& answer) = 0;
    /// The head of an answer whose body follows (\p head has none of its own;
    /// a Content-Length in it announces the body's length, as the server did).
    virtual bool begin(const Answer& head) = 0;
    /// The next piece of that body.
    virtual bool piece(std::string_view bytes) = 0;
    /// Its end: \p whole, or cut short (the engine must then see it fail).
    virtual bool end(bool whole) = 0;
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
    std::string tunnel;
};

/// What the gateway is made with.
struct GatewaySetup {
    std::string origin;              ///< its own, where the player page lives (see kPlayerOrigin)
    std::string credential;          ///< the Proxy-Authorization value it admits
    std::string playerPage;          ///< the player page's bytes
    std::filesystem::path ruffleDir; ///< ruffle.js and its files
    platform::HttpLimits limits;
    Upstream upstream; ///< empty: platform::httpExchange()
    int ownPort = 0;   ///< the port it listens on, which nothing it sends may reach; 0: origin's
};

/// The player page's origin as the program's gateway serves it: a name only
/// the gateway answers (the web engine sends every request to it, loopback
/// names included), which says nothing of this machine, its address or the
/// gateway's port, to the page, its movies or any server. A *.localhost name
/// is a secure context, as a loopback address is.
inline constexpr char kPlayerOrigin[] = "http://swfscout.localhost";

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
    [[nodiscard]] const std::string& origin() const { return setup_.origin; }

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
    enum class Kind { Nothing, Module, Page };
    class Policies;
    struct Play {
        std::uint64_t generation = 0;
        Kind kind = Kind::Nothing;
        std::string token;
        std::string address;
        std::shared_ptr<ModuleReach> reach;
        std::optional<Origin> origin;       ///< the module's or page's
        std::shared_ptr<Policies> policies; ///< of the hosts this play asked, fetched once
    };
    Play current() const;
    bool stillCurrent(std::uint64_t generation) const;
    void begin(Kind kind, std::string_view address, std::string token);
    Answer ownFile(const Request& request) const;
    Answer preflight(const Request& request) const;
    // The answer made at once, or one with no status when it went to \p to in pieces.
    Answer decide(const Request& request, Responder& to);
    Answer forward(const Request& request, const Play& play, Responder& to);
    platform::HttpRequest upstreamRequest(const Request& request, const Play& play) const;
    Answer answerHead(int status, platform::HeaderList headers, bool module, bool headOnly) const;
    platform::Guard guardFor(const Play& play, bool firstStep) const;
    bool policyAdmits(const Play& play, const Origin& data, const platform::HttpWait& wait);

    GatewaySetup setup_;
    std::string playerPath_; ///< origin + "/play.html", what a player page's Referer starts with
    int ownPort_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Play play_;
    std::counting_semaphore<kMaxUpstream> upstreamSlots_{kMaxUpstream};
};

} // namespace player
