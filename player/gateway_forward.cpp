// What the gateway sends to the web for what plays, and how: a request's
// guard (the reach of the play, never the gateway itself), its partition, the
// policy files a movie's data needs, the request forwarded and its answer
// relayed; a page's WebSocket opened.

#include "player/cross_domain_policy.h"
#include "player/forwarding.h"
#include "player/gateway.h"
#include "player/media_signature.h"
#include "player/site.h"
#include "player/web_socket.h"

#include <chrono>

namespace player {
namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An origin as an address: the default port left out, as a browser writes it.
std::string addressOf(const Origin& origin) {
    const bool defaultPort = (origin.scheme == "http" && origin.port == 80) ||
                             (origin.scheme == "https" && origin.port == 443);
    return origin.scheme + "://" + origin.host +
           (defaultPort ? std::string() : ":" + std::to_string(origin.port));
}

// What is fetched of a policy file at most, and for how long.
constexpr std::size_t kMaxPolicyBytes = 64 * 1024;
constexpr std::chrono::milliseconds kPolicyTime{10'000};

} // namespace

platform::Guard Gateway::guardFor(const Play& play, bool firstStep) const {
    const std::shared_ptr<ModuleReach> reach = play.reach;
    const int ownPort = ownPort_;
    platform::Guard guard;
    guard.check = [reach, firstStep, ownPort,
                   refused = refused_](const platform::ConnectStep& step) {
        const std::string_view why =
            reachesOwnPort(step, ownPort) // never the gateway itself
                ? kOwnPortRefusal
                : firstStep ? reach->refusalOfModuleStep(step) : reach->refusalOfRequest(step);
        if (why.empty()) return true;
        refused->note(step.url, why);
        return false;
    };
    return guard;
}

WebSocketPassage Gateway::openWebSocket(const Request& request) {
    WebSocketPassage passage;
    const auto refused = [&passage](int status, std::string_view text) {
        passage.refusal = plainAnswer(status, text);
        return std::move(passage);
    };
    if (plays_.stopped()) return refused(503, "closing");
    const Play play = plays_.current();
    if (request.show != play.show) return refused(403, "of a page left");
    const std::optional<Origin> to = originOf(request.target);
    if (!to || own_.holds(request.target)) return refused(400, "not a web address");
    // A page's sockets, as a browser has them; a movie's player page opens none.
    if (play.kind != Play::Kind::Page || playOf(request))
        return refused(403, "not of the page shown");
    if (!setup_.connect) return refused(502, "no way to the web");
    const std::uint64_t generation = play.generation;
    passage.open = [this, generation] { return plays_.stillCurrent(generation); };
    passage.upstream = setup_.connect(request.target, setup_.limits, guardFor(play, false),
                                      passage.open, partitionOf(play));
    if (!passage.upstream || !passage.upstream->connected()) return refused(502, "no connection");
    const std::optional<std::string> answered =
        upgradeOn(*passage.upstream, request, setup_.limits, passage.open);
    if (!answered) return refused(502, "no upgrade");
    passage.answered = *answered;
    passage.refusal.status = 0;
    return passage;
}

PartitionKey Gateway::partitionOf(const Play& play) {
    return {play.show, play.origin ? siteOf(*play.origin) : std::string()};
}

bool Gateway::policyAdmits(const Play& play, const Origin& data, const platform::HttpWait& wait) {
    if (!play.policies || !play.origin) return false;
    const std::string origin = addressOf(data);
    return play.policies->admits(origin, [&]() -> std::optional<bool> {
        platform::HttpRequest request{"GET", origin + "/crossdomain.xml", {}, {}};
        platform::HttpLimits limits = setup_.limits;
        limits.maxBodyBytes = kMaxPolicyBytes;
        limits.totalTimeout = std::min(limits.totalTimeout, kPolicyTime);
        // In the play's partition, counted like any of its requests: a
        // policy is small, bounded and fetched once a play.
        std::string body;
        platform::HttpReceiver keep;
        keep.body = [&body](std::string_view piece) {
            body.append(piece);
            return true;
        };
        const platform::HttpResponse file =
            setup_.upstream(request, limits, guardFor(play, false), wait, keep, partitionOf(play));
        if (!wait()) return std::nullopt;
        if (!file.complete || body.size() >= kMaxPolicyBytes) return false;
        const PolicyFile policy{file.status, headerValue(file.headers, "Content-Type"),
                                headerValue(file.headers, "X-Permitted-Cross-Domain-Policies"),
                                body, data.scheme == "https"};
        return player::policyAdmits(policy, {play.origin->host, play.origin->scheme == "https"});
    });
}

Answer Gateway::forward(const Request& request, const Play& play, Responder& to) {
    const bool module = play.kind == Play::Kind::Module;
    const std::uint64_t generation = play.generation;
    const platform::HttpWait wait = [this, generation, &to] {
        return plays_.stillCurrent(generation) && to.wanted();
    };

    // What Flash handed a movie of another host's answers: media, and data
    // that host's policy admits. A redirect only leads on, to be judged there.
    // Decided on the answer's first bytes.
    const std::optional<Origin> from = originOf(request.target);
    const bool ownOrigin = from && from == play.origin;
    const auto handedOver = [&](int status, std::string_view firstBytes) {
        return !module || ownOrigin || isRedirect(status) || looksLikeMedia(firstBytes) ||
               (from && policyAdmits(play, *from, wait));
    };
    Relay relay(
        to, module && !ownOrigin, handedOver,
        [&](int status, const platform::HeaderList& headers) {
            return answerHead(status, headers, module, false, own_.origin());
        },
        wait);

    if (!setup_.upstream) return plainAnswer(502, "no way to the web");
    const platform::HttpResponse in = setup_.upstream(
        upstreamRequest(request, module, play.address), setup_.limits,
        guardFor(play, request.target == play.address), wait, relay.receiver(), partitionOf(play));
    if (relay.begun()) {
        to.end(in.complete && wait());
        Answer answered;
        answered.status = 0; // answered, in pieces
        return answered;
    }
    if (relay.refused()) return plainAnswer(403, "");
    if (!wait()) return plainAnswer(410, "abandoned");
    if (!in.complete) return plainAnswer(502, "no answer");
    // Shorter than a signature, or no body: decided on all of it.
    if (!handedOver(in.status, relay.held()))
        return !wait() ? plainAnswer(410, "abandoned") : plainAnswer(403, "");
    Answer answer = answerHead(in.status, std::move(in.headers), module, request.method == "HEAD",
                               own_.origin());
    answer.body = std::move(relay.held());
    return answer;
}

} // namespace player
