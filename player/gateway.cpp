#include "player/gateway.h"

#include "platform/ascii.h"
#include "platform/http/environment_proxies.h"
#include "platform/http/percent_encoding.h"
#include "player/cross_domain_policy.h"
#include "player/media_signature.h"
#include "player/random_token.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>

namespace player {
namespace {

// A white movie of one frame, 16 x 16 pixels: the player loads it while the
// view is idle, so that Ruffle's WebAssembly is ready before the first module.
constexpr std::string_view kBlankMovie{
    "\x46\x57\x53\x0A\x1E\x00\x00\x00\x80\x00\x00\x0A\x00\x00\x00"
    "\x0A\x00\x00\x18\x01\x00\x43\x02\xFF\xFF\xFF\x40\x00\x00\x00",
    30};

// The player page runs only its own scripts and Ruffle's; movies reach the
// web through this gateway alone (it is the engine's proxy), so the page may
// connect to any http(s) address.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self' http: https:; "
    "img-src 'self' data: blob: http: https:; media-src 'self' data: blob: http: https:; "
    "font-src 'self' data:; worker-src 'self' blob:; frame-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

constexpr std::string_view kPlayerPath = "/play.html";
constexpr std::string_view kPlayQuery = "?play=";

// Headers of one hop, or of the gateway's own, that go no further.
bool isHopHeader(std::string_view name) {
    for (const std::string_view hop :
         {"Connection", "Keep-Alive", "Proxy-Authorization", "Proxy-Authenticate",
          "Proxy-Connection", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Host",
          "Content-Length", "Expect", "Accept-Encoding", "Content-Encoding", "Alt-Svc",
          "Strict-Transport-Security"})
        if (sameName(name, hop)) return true;
    return false;
}

// What the player page's own address would tell a movie's server.
bool namesThePlayer(std::string_view name) {
    return sameName(name, "Origin") || sameName(name, "Referer") || sameName(name, "Cookie") ||
           platform::startsWithIgnoringCase(name, "Sec-Fetch-");
}

// CORS headers of the upstream server: its own rules for its own pages, not ours.
bool isUpstreamCors(std::string_view name) {
    return platform::startsWithIgnoringCase(name, "Access-Control-") ||
           sameName(name, "Timing-Allow-Origin") || sameName(name, "Set-Cookie") ||
           sameName(name, "Vary");
}

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name)
        if (!platform::isAlnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

std::string_view typeOfFile(std::string_view name) {
    if (name.ends_with(".js")) return "text/javascript";
    if (name.ends_with(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

// The path of an own-origin target, without its query.
std::string_view pathOf(std::string_view target, std::string_view origin) {
    std::string_view path = target.substr(origin.size());
    return path.substr(0, path.find_first_of("?#"));
}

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

} // namespace

// What the policy files of the hosts one play asked say: each fetched once,
// by the first request that needs it, while the others of that host wait.
class Gateway::Policies {
public:
    /// \returns whether \p origin's policy admits the play's movie, deciding it
    /// with \p fetch the first time (nothing, for a fetch abandoned: asked again).
    bool admits(const std::string& origin, const std::function<std::optional<bool>()>& fetch) {
        std::shared_ptr<Entry> entry;
        {
            const std::lock_guard lock(mutex_);
            std::shared_ptr<Entry>& slot = entries_[origin];
            if (!slot) slot = std::make_shared<Entry>();
            entry = slot;
        }
        const std::lock_guard lock(entry->mutex);
        if (!entry->decided) entry->decided = fetch();
        return entry->decided.value_or(false);
    }

private:
    struct Entry {
        std::mutex mutex;
        std::optional<bool> decided;
    };
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

Gateway::Gateway(GatewaySetup setup)
    : setup_(std::move(setup))
    , playerPath_(setup_.origin + std::string(kPlayerPath)) {
    ownPort_ = setup_.ownPort;
    if (const std::optional<Origin> own = originOf(setup_.origin); own && ownPort_ == 0)
        ownPort_ = own->port;
    if (!setup_.upstream) {
        auto proxies = std::make_shared<platform::EnvironmentProxies>();
        setup_.upstream = [proxies](const platform::HttpRequest& request,
                                    const platform::HttpLimits& limits,
                                    const platform::Guard& guard, const platform::HttpWait& wait,
                                    const platform::HttpReceiver& receiver) {
            platform::Guard withProxies = guard;
            withProxies.proxies = proxies->addresses();
            return platform::httpExchange(request, limits, wait, &withProxies, receiver);
        };
    }
}

Gateway::~Gateway() = default;

void Gateway::begin(Kind kind, std::string_view address, std::string token) {
    const std::lock_guard lock(mutex_);
    play_.generation += 1;
    play_.kind = kind;
    play_.token = std::move(token);
    play_.address = address;
    play_.reach = kind == Kind::Nothing ? nullptr : std::make_shared<ModuleReach>(address);
    play_.origin = originOf(address);
    play_.policies = kind == Kind::Module ? std::make_shared<Policies>() : nullptr;
}

std::string Gateway::playModule(std::string_view address) {
    std::string token = randomToken();
    begin(Kind::Module, address, token);
    return token;
}

void Gateway::showPage(std::string_view address) {
    begin(Kind::Page, address, {});
}

void Gateway::playNothing() {
    begin(Kind::Nothing, {}, {});
}

void Gateway::stop() {
    stopping_ = true;
    playNothing();
}

Gateway::Play Gateway::current() const {
    const std::lock_guard lock(mutex_);
    return play_;
}

bool Gateway::stillCurrent(std::uint64_t generation) const {
    const std::lock_guard lock(mutex_);
    return !stopping_ && play_.generation == generation;
}

std::string Gateway::playerAddress(std::string_view token) const {
    std::string address = playerPath_;
    if (!token.empty()) address += std::string(kPlayQuery) + std::string(token);
    return address;
}

bool Gateway::admits(const Request& request) const {
    const auto given = headerValue(request.headers, "Proxy-Authorization");
    if (!given || given->size() != setup_.credential.size()) return false;
    // Compared in full whatever differs, so that timing tells nothing.
    unsigned char differs = 0;
    for (std::size_t i = 0; i < given->size(); ++i)
        differs |= static_cast<unsigned char>((*given)[i] ^ setup_.credential[i]);
    return differs == 0;
}

Answer Gateway::credentialRequired() const {
    Answer answer = plainAnswer(407, "");
    answer.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"swfscout\"");
    return answer;
}

Route Gateway::route(Request& request, std::string_view tunnel, bool canTunnel) const {
    const auto refused = [](int status, std::string_view text) {
        return Route{Route::Kind::Refuse, plainAnswer(status, text), {}};
    };
    if (!tunnel.empty()) {
        if (!request.target.starts_with('/')) return refused(400, "path only");
        request.target = std::string(tunnel) + request.target;
        return {};
    }
    if (!admits(request)) return {Route::Kind::Refuse, credentialRequired(), {}};
    if (request.method == "CONNECT") {
        std::string_view authority = request.target;
        if (!canTunnel || stopping_ || authority.find_first_of("/?#@") != std::string_view::npos ||
            !originOf("https://" + std::string(authority) + "/"))
            return refused(403, "");
        if (authority.ends_with(":443")) authority.remove_suffix(4); // as an address writes it
        return {Route::Kind::Tunnel, {}, "https://" + std::string(authority)};
    }
    if (!request.target.starts_with("http://")) return refused(400, "absolute address only");
    return {};
}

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

Answer Gateway::answer(const Request& request) {
    Keeper keeper;
    answer(request, keeper);
    return std::move(keeper.answer());
}

void Gateway::answer(const Request& request, Responder& to) {
    Answer made = decide(request, to);
    if (made.status != 0) to.whole(made);
}

Answer Gateway::decide(const Request& request, Responder& to) {
    if (stopping_) return plainAnswer(503, "closing");
    const std::string_view target = request.target;
    if (target == setup_.origin || target.starts_with(setup_.origin + "/")) return ownFile(request);
    if (!originOf(target)) return plainAnswer(400, "not a web address");
    if (request.method == "OPTIONS" &&
        headerValue(request.headers, "Access-Control-Request-Method") &&
        headerValue(request.headers, "Origin") == std::string_view(setup_.origin))
        return preflight(request);

    const Play play = current();
    // Which play the request comes from: the player page's address names it.
    std::optional<std::string_view> fromPlayer;
    if (const auto referer = headerValue(request.headers, "Referer");
        referer && referer->starts_with(playerPath_)) {
        std::string_view rest = referer->substr(playerPath_.size());
        fromPlayer = "";
        if (rest.starts_with(kPlayQuery)) {
            rest.remove_prefix(kPlayQuery.size());
            fromPlayer = rest.substr(0, rest.find_first_of("&#"));
        }
    }
    const bool belongs = (play.kind == Kind::Module && fromPlayer && !play.token.empty() &&
                          *fromPlayer == play.token) ||
                         (play.kind == Kind::Page && !fromPlayer);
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
    if (!(play.kind == Kind::Module ? moduleMethod : platform::isRequestMethod(request.method)))
        return plainAnswer(405, "method not allowed");
    return forward(request, play, to);
}

Answer Gateway::ownFile(const Request& request) const {
    if (request.method != "GET" && request.method != "HEAD") return plainAnswer(405, "");
    const std::string_view path = pathOf(request.target, setup_.origin);
    Answer answer;
    answer.headOnly = request.method == "HEAD";
    answer.headers = {{"Cache-Control", "no-store"}};
    if (path == kPlayerPath) {
        answer.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        answer.headers.emplace_back("Content-Security-Policy", std::string(kPagePolicy));
        // Every request of the page names its play, by the page's whole address.
        answer.headers.emplace_back("Referrer-Policy", "unsafe-url");
        answer.body = setup_.playerPage;
        return answer;
    }
    if (path == "/blank.swf") {
        answer.headers.emplace_back("Content-Type", "application/x-shockwave-flash");
        answer.body = kBlankMovie;
        return answer;
    }
    constexpr std::string_view kRuffle = "/ruffle/";
    if (path.starts_with(kRuffle) && isSafeFileName(path.substr(kRuffle.size()))) {
        const std::string_view name = path.substr(kRuffle.size());
        std::ifstream file(setup_.ruffleDir / std::string(name), std::ios::binary);
        if (file) {
            answer.headers.emplace_back("Content-Type", std::string(typeOfFile(name)));
            answer.body.assign(std::istreambuf_iterator<char>(file), {});
            return answer;
        }
    }
    return plainAnswer(404, "");
}

Answer Gateway::preflight(const Request& request) const {
    Answer answer;
    answer.status = 204;
    answer.headers = {{"Access-Control-Allow-Origin", setup_.origin},
                      {"Access-Control-Allow-Credentials", "true"},
                      {"Access-Control-Allow-Methods", "GET, HEAD, POST"},
                      {"Access-Control-Max-Age", "600"},
                      {"Vary", "Origin"}};
    if (const auto asked = headerValue(request.headers, "Access-Control-Request-Headers"))
        answer.headers.emplace_back("Access-Control-Allow-Headers",
                                    std::string(asked->substr(0, 8192)));
    return answer;
}

platform::Guard Gateway::guardFor(const Play& play, bool firstStep) const {
    const std::shared_ptr<ModuleReach> reach = play.reach;
    const int ownPort = ownPort_;
    platform::Guard guard;
    guard.check = [reach, firstStep, ownPort](const platform::ConnectStep& step) {
        if (reachesOwnPort(step, ownPort)) return false; // never the gateway itself
        return firstStep ? reach->allowsModuleStep(step) : reach->allowsRequest(step);
    };
    return guard;
}

namespace {

// One of the gateway's upstream slots, waited for while \p wait holds, and
// given back however its scope ends.
class SlotHold {
public:
    SlotHold(std::counting_semaphore<Gateway::kMaxUpstream>& slots, const platform::HttpWait& wait)
        : slots_(slots) {
        while (!(held_ = slots_.try_acquire_for(std::chrono::milliseconds{50})))
            if (!wait()) return;
    }
    ~SlotHold() {
        if (held_) slots_.release();
    }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    [[nodiscard]] bool held() const { return held_; }

private:
    std::counting_semaphore<Gateway::kMaxUpstream>& slots_;
    bool held_ = false;
};

// How many of an answer's first bytes tell media from data.
constexpr std::size_t kSignatureBytes = 12;

// What is fetched of a policy file at most, and for how long.
constexpr std::size_t kMaxPolicyBytes = 64 * 1024;
constexpr std::chrono::milliseconds kPolicyTime{10'000};

} // namespace

bool Gateway::policyAdmits(const Play& play, const Origin& data, const platform::HttpWait& wait) {
    if (!play.policies || !play.origin) return false;
    const std::string origin = addressOf(data);
    return play.policies->admits(origin, [&]() -> std::optional<bool> {
        platform::HttpRequest request{"GET", origin + "/crossdomain.xml", {}, {}};
        platform::HttpLimits limits = setup_.limits;
        limits.maxBodyBytes = kMaxPolicyBytes;
        limits.totalTimeout = std::min(limits.totalTimeout, kPolicyTime);
        // No upstream slot: the request that needs the policy holds one while
        // it waits, and a policy is small, bounded and fetched once a play.
        std::string body;
        platform::HttpReceiver keep;
        keep.body = [&body](std::string_view piece) {
            body.append(piece);
            return true;
        };
        const platform::HttpResponse file =
            setup_.upstream(request, limits, guardFor(play, false), wait, keep);
        if (!wait()) return std::nullopt;
        if (!file.complete || body.size() >= kMaxPolicyBytes) return false;
        const PolicyFile policy{file.status, headerValue(file.headers, "Content-Type"),
                                headerValue(file.headers, "X-Permitted-Cross-Domain-Policies"),
                                body, data.scheme == "https"};
        return player::policyAdmits(policy, {play.origin->host, play.origin->scheme == "https"});
    });
}

Answer Gateway::answerHead(int status, platform::HeaderList headers, bool module,
                           bool headOnly) const {
    Answer answer;
    answer.status = status;
    answer.headOnly = headOnly;
    std::string exposed;
    for (auto& [name, value] : headers) {
        const bool length = sameName(name, "Content-Length");
        if ((isHopHeader(name) && !(length && headOnly)) || (module && isUpstreamCors(name)))
            continue;
        if (module && !length) exposed += (exposed.empty() ? "" : ", ") + name;
        answer.headers.emplace_back(std::move(name), std::move(value));
    }
    if (module) {
        answer.headers.emplace_back("Access-Control-Allow-Origin", setup_.origin);
        answer.headers.emplace_back("Access-Control-Allow-Credentials", "true");
        answer.headers.emplace_back("Vary", "Origin");
        if (!exposed.empty()) answer.headers.emplace_back("Access-Control-Expose-Headers", exposed);
    }
    return answer;
}

platform::HttpRequest Gateway::upstreamRequest(const Request& request, const Play& play) const {
    const bool module = play.kind == Kind::Module;
    platform::HttpRequest out;
    out.method = request.method;
    out.url = platform::wireAddress(request.target);
    out.body = request.body;
    for (const auto& [name, value] : request.headers) {
        if (isHopHeader(name) || (module && namesThePlayer(name))) continue;
        out.headers.emplace_back(name, value);
    }
    // As the plug-in sent it: the movie's own address.
    if (module) out.headers.emplace_back("Referer", play.address);
    return out;
}

namespace {

// Hands an upstream answer on to a responder as it arrives: its head once its
// first bytes decide whether it is handed over at all (only another origin's
// answer to a movie waits for them), then each piece as it comes, at the pace
// the responder takes them. What it could not hand on stays for the caller.
class Relay {
public:
    using Decide = std::function<bool(int status, std::string_view firstBytes)>;
    using Head = std::function<Answer(int status, const platform::HeaderList& headers)>;

    Relay(Responder& to, bool judged, Decide handedOver, Head head, platform::HttpWait wait)
        : to_(to)
        , judged_(judged)
        , handedOver_(std::move(handedOver))
        , head_(std::move(head))
        , wait_(std::move(wait)) {}

    [[nodiscard]] platform::HttpReceiver receiver() {
        platform::HttpReceiver receiver;
        receiver.head = [this](int status, const platform::HeaderList& headers) {
            status_ = status;
            headers_ = headers;
            return wait_();
        };
        receiver.body = [this](std::string_view piece) { return take(piece); };
        return receiver;
    }

    [[nodiscard]] bool begun() const { return begun_; }
    [[nodiscard]] bool refused() const { return refused_; }
    /// The first bytes, while they have not been handed on.
    [[nodiscard]] std::string& held() { return held_; }

private:
    bool take(std::string_view piece) {
        if (begun_) return wait_() && to_.piece(piece);
        held_.append(piece);
        if (judged_ && held_.size() < kSignatureBytes) return wait_();
        if (judged_ && !handedOver_(status_, held_)) {
            refused_ = true;
            return false;
        }
        begun_ = true;
        Answer head = head_(status_, headers_);
        // The length the server announced holds where libcurl decodes nothing:
        // the engine (and Ruffle's progress) knows how much is coming.
        if (const auto length = headerValue(headers_, "Content-Length");
            length && !headerValue(headers_, "Content-Encoding"))
            head.headers.emplace_back("Content-Length", std::string(*length));
        if (!wait_() || !to_.begin(head)) return false;
        const bool sent = to_.piece(held_);
        held_ = {};
        return sent && wait_();
    }

    Responder& to_;
    bool judged_;
    Decide handedOver_;
    Head head_;
    platform::HttpWait wait_;
    int status_ = 0;
    platform::HeaderList headers_;
    std::string held_;
    bool begun_ = false;
    bool refused_ = false;
};

} // namespace

Answer Gateway::forward(const Request& request, const Play& play, Responder& to) {
    const bool module = play.kind == Kind::Module;
    const std::uint64_t generation = play.generation;
    const platform::HttpWait wait = [this, generation] { return stillCurrent(generation); };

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
            return answerHead(status, headers, module, false);
        },
        wait);

    platform::HttpResponse in;
    {
        // A slot of the few upstream requests, waited for while the play lasts.
        const SlotHold hold(upstreamSlots_, wait);
        if (!hold.held()) return plainAnswer(410, "abandoned");
        in =
            setup_.upstream(upstreamRequest(request, play), setup_.limits,
                            guardFor(play, request.target == play.address), wait, relay.receiver());
    }
    if (relay.begun()) {
        to.end(in.complete && wait());
        return Answer{0, {}, {}, false}; // answered, in pieces
    }
    if (relay.refused()) return plainAnswer(403, "");
    if (!wait()) return plainAnswer(410, "abandoned");
    if (!in.complete) return plainAnswer(502, "no answer");
    // Shorter than a signature, or no body: decided on all of it.
    if (!handedOver(in.status, relay.held()))
        return !wait() ? plainAnswer(410, "abandoned") : plainAnswer(403, "");
    Answer answer = answerHead(in.status, std::move(in.headers), module, request.method == "HEAD");
    answer.body = std::move(relay.held());
    return answer;
}

} // namespace player
