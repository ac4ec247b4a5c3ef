// The gateway's decisions on a head and on a request: the show and play it is of, its own
// origin's files and saves; what goes to the web is gateway_forward.cpp's.

#include "player/gateway.h"

#include "platform/http/percent_encoding.h"
#include "player/forwarding.h"
#include "player/play_address.h"
#include "player/random_token.h"

namespace player {
namespace {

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

} // namespace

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
    return player::playerAddress(own_.origin(), token);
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

std::vector<Refused> Gateway::refusals() const {
    return refused_->kept();
}

int Gateway::ownAnswers(std::string_view path) const {
    return own_.answers(path);
}

std::optional<std::string_view> Gateway::playOf(const Request& request) const {
    const std::optional<std::string_view> referer = headerValue(request.headers, "Referer");
    return referer ? playOfReferer(*referer, own_.origin()) : std::nullopt;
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
    const std::optional<std::string_view> fromPlayer = playOf(request);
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

// What the module that plays saved (GET), or saves (POST `name=...&value=...`,
// without a value to forget the name): its own host's values alone.
Answer Gateway::savedAnswer(const Request& request, const Play& play) {
    const std::optional<std::string_view> fromPlayer = playOf(request);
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

} // namespace player
