#include "player/gateway.h"

#include "platform/http/percent_encoding.h"
#include "player/cross_domain_policy.h"
#include "player/forwarding.h"
#include "player/media_signature.h"
#include "player/play_address.h"
#include "player/random_token.h"
#include "player/site.h"
#include "player/web_socket.h"

#include <chrono>
#include <openssl/evp.h>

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

// Keeps an answer whole as it is made, for callers that want it so.
class Keeper final : public Responder {
public:
    bool whole(const Answer& answer) override {
        answer_ = answer;
        return true;
    }
    bool begin(const Answer& head) override {
        answer_ = head;
        return true;
    }
    bool piece(std::string_view bytes) override {
        answer_.body.append(bytes);
        return true;
    }
    bool end(bool whole) override {
        if (!whole) answer_ = plainAnswer(502, "cut short");
        return true;
    }
    Answer& answer() { return answer_; }

private:
    Answer answer_;
};

// What is fetched of a policy file at most, and for how long.
constexpr std::size_t kMaxPolicyBytes = 64 * 1024;
constexpr std::chrono::milliseconds kPolicyTime{10'000};

} // namespace

std::string basicCredential(const std::string& user, const std::string& password) {
    const std::string plain = user + ':' + password;
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

Gateway::Gateway(GatewaySetup setup)
    : setup_(std::move(setup))
    , own_(setup_.origin, setup_.playerFiles, setup_.ruffleDir)
    , ownPort_(setup_.ownPort)
    , plays_(setup_.credential) {
    if (const std::optional<Origin> own = originOf(setup_.origin); own && ownPort_ == 0)
        ownPort_ = own->port;
}

Gateway::~Gateway() = default;

ShowCredential Gateway::beginShow() {
    ShowCredential credential{kProxyUser, randomToken()};
    plays_.beginShow(basicCredential(credential.user, credential.password));
    // What the shows before learned of the web goes with them.
    if (setup_.showsEndedBefore) setup_.showsEndedBefore(plays_.current().show);
    return credential;
}

std::string Gateway::playModule(std::string_view address) {
    std::string token = randomToken();
    plays_.begin(Play::Kind::Module, address, token);
    return token;
}

void Gateway::showPage(std::string_view address) {
    plays_.begin(Play::Kind::Page, address, {});
}

void Gateway::playNothing() {
    plays_.begin(Play::Kind::Nothing, {}, {});
}

void Gateway::stop() {
    plays_.stop();
    if (setup_.showsEndedBefore) setup_.showsEndedBefore(UINT64_MAX);
}

std::string Gateway::playerAddress(std::string_view token) const {
    return own_.playerAddress(token);
}

bool Gateway::admits(const Request& request) const {
    const auto given = headerValue(request.headers, "Proxy-Authorization");
    return given && plays_.standing(*given).first == Plays::Standing::Current;
}

Answer Gateway::credentialRequired() const {
    Answer answer = plainAnswer(407, "");
    answer.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"swfscout\"");
    return answer;
}

Route Gateway::route(Request& request, const Tunnel& tunnel, bool canTunnel) const {
    const auto refused = [](int status, std::string_view text) {
        return Route{Route::Kind::Refuse, plainAnswer(status, text), {}};
    };
    if (!tunnel.origin.empty()) {
        if (!request.target.starts_with('/')) return refused(400, "path only");
        request.target = tunnel.origin + request.target;
        request.show = tunnel.show;
        return {};
    }
    const auto given = headerValue(request.headers, "Proxy-Authorization");
    const auto [standing, show] =
        given ? plays_.standing(*given) : std::pair{Plays::Standing::Unknown, std::uint64_t{0}};
    // A page the view has left is refused outright, not asked again for a
    // credential: the engine would ask its profile, which has gone.
    if (standing == Plays::Standing::Ended) return refused(403, "of a page left");
    if (standing != Plays::Standing::Current)
        return {Route::Kind::Refuse, credentialRequired(), {}};
    request.show = show;
    if (request.method == "CONNECT") {
        std::string_view authority = request.target;
        if (!canTunnel || plays_.stopped() ||
            authority.find_first_of("/?#@") != std::string_view::npos ||
            !originOf("https://" + std::string(authority) + "/"))
            return refused(403, "");
        std::string plain(authority);
        if (plain.ends_with(":80")) plain.resize(plain.size() - 3); // as an address writes it
        if (authority.ends_with(":443"))
            authority.remove_suffix(4);
        else if (authority.find(':') == std::string_view::npos || authority.ends_with("]"))
            plain += ":443"; // CONNECT names a port; an address leaves out only its scheme's
        return {Route::Kind::Tunnel,
                {},
                {"https://" + std::string(authority), show, "http://" + plain}};
    }
    if (!request.target.starts_with("http://")) return refused(400, "absolute address only");
    return {};
}

Answer Gateway::answer(const Request& request) {
    Keeper keeper;
    answer(request, keeper);
    return std::move(keeper.answer());
}

void Gateway::answer(const Request& request, Responder& to) {
    Answer made = decide(request, to);
    if (made.status != 0) to.whole(made);
}

void Gateway::RefusalLog::note(std::string_view address, std::string_view why) {
    const std::lock_guard lock(mutex);
    if (kept.size() >= 64) kept.erase(kept.begin());
    kept.push_back({std::string(address), std::string(why)});
}

std::vector<Gateway::Refused> Gateway::refusals() const {
    const std::lock_guard lock(refused_->mutex);
    return refused_->kept;
}

int Gateway::ownAnswers(std::string_view path) const {
    return own_.answers(path);
}

Answer Gateway::decide(const Request& request, Responder& to) {
    if (plays_.stopped()) return plainAnswer(503, "closing");
    const Play play = plays_.current();
    // Nothing of a show that has ended is served, whatever it names.
    if (request.show != play.show) return plainAnswer(403, "of a page left");
    if (request.target == own_.origin() + std::string(kSavedPath))
        return savedAnswer(request, play);
    if (own_.holds(request.target)) return own_.answer(request);
    if (!originOf(request.target)) return plainAnswer(400, "not a web address");
    if (request.method == "OPTIONS" &&
        headerValue(request.headers, "Access-Control-Request-Method") &&
        headerValue(request.headers, "Origin") == std::string_view(setup_.origin))
        return preflightAnswer(request, own_.origin());

    // Which play the request comes from: the player page's address names it.
    const std::optional<std::string_view> fromPlayer = own_.playOf(request.headers);
    const bool belongs = (play.kind == Play::Kind::Module && fromPlayer && !play.token.empty() &&
                          *fromPlayer == play.token) ||
                         (play.kind == Play::Kind::Page && !fromPlayer);
    if (!belongs) return plainAnswer(403, "not of the module that plays");

    if (const auto range = headerValue(request.headers, "Range");
        range && range->find(',') != std::string_view::npos) {
        Answer refused = plainAnswer(416, "one range at a time");
        refused.headers.emplace_back("Content-Range", "bytes */*");
        return refused;
    }
    // A movie's requests are GET, HEAD or POST (Flash knew no others); a
    // page's, whatever a browser sends its server.
    const bool moduleMethod =
        request.method == "GET" || request.method == "HEAD" || request.method == "POST";
    if (!(play.kind == Play::Kind::Module ? moduleMethod
                                          : platform::isRequestMethod(request.method)))
        return plainAnswer(405, "method not allowed");
    return forward(request, play, to);
}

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
    if (play.kind != Play::Kind::Page || own_.playOf(request.headers))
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

// What the module that plays saved (GET), or saves (POST `name=...&value=...`,
// without a value to forget the name): its own host's values alone.
Answer Gateway::savedAnswer(const Request& request, const Play& play) {
    const std::optional<std::string_view> fromPlayer = own_.playOf(request.headers);
    if (play.kind != Play::Kind::Module || !play.origin || !fromPlayer || fromPlayer->empty() ||
        *fromPlayer != play.token)
        return plainAnswer(403, "not of the module that plays");
    const std::string& host = play.origin->host;
    if (request.method == "GET") {
        Answer answer = plainAnswer(200, saved_.of(host));
        answer.headers.emplace_back("Cache-Control", "no-store");
        return answer;
    }
    if (request.method != "POST") return plainAnswer(405, "method not allowed");
    // The body, whole or as it streams in, within what one host may keep.
    std::string body = request.body;
    if (request.bodyStream) {
        if (request.bodyStream->length > SavedObjects::kPerHost)
            return plainAnswer(413, "too much");
        while (body.size() < request.bodyStream->length)
            if (!request.bodyStream->read(body, request.bodyStream->length - body.size()))
                return plainAnswer(400, "cut short");
    }
    std::optional<std::string> name;
    std::optional<std::string> value;
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string decoded = platform::percentDecoded(part.substr(equals + 1));
        if (part.substr(0, equals) == "name") name = decoded;
        if (part.substr(0, equals) == "value") value = decoded;
    }
    if (!name || !saved_.save(host, *name, value)) return plainAnswer(403, "not saved");
    Answer answer = plainAnswer(204, "");
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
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
    const platform::HttpWait wait = [this, generation] { return plays_.stillCurrent(generation); };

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
