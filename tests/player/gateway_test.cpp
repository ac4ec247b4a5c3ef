// The gateway's answers, by request values: no socket, an upstream that
// records what it is asked and answers as each test says.

#include "platform/http/socket_address.h"
#include "player/gateway.h"
#include "tests/support/upstream.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace {

using player::Answer;
using player::Gateway;
using player::Request;

constexpr char kOrigin[] = "http://127.0.0.1:4321";
constexpr char kCredential[] = "Basic c3dmc2NvdXQ6c2VjcmV0";
constexpr char kModule[] = "http://mods.example/dir/m.swf";

// A policy file holding \p grants, served as Flash wanted it.
platform::HttpResponse policyFile(const std::string& grants,
                                  std::string type = "text/x-cross-domain-policy") {
    return {true,
            200,
            {{"Content-Type", std::move(type)}},
            "<?xml version=\"1.0\"?><cross-domain-policy>" + grants + "</cross-domain-policy>"};
}

// A file of Ruffle's folder larger than any buffer of a reader, every byte value in it.
const std::string& bigFile() {
    static const std::string bytes = [] {
        std::string b(3 * 1024 * 1024 + 7, '\0');
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>((i * 131) % 256);
        return b;
    }();
    return bytes;
}

sockaddr_storage peer(const char* ip, int port) {
    return *platform::endpointOf(ip, port);
}

class GatewayTest : public ::testing::Test {
protected:
    GatewayTest() {
        // A folder of the test's own, the Ruffle folder inside it and a file beside that.
        ruffleDir_ = std::filesystem::temp_directory_path() /
                     ("gateway_test_" + std::to_string(::getpid())) / "ruffle";
        std::filesystem::create_directories(ruffleDir_);
        std::ofstream(ruffleDir_ / "ruffle.js") << "// ruffle";
        std::ofstream(ruffleDir_ / ".hidden") << "hidden";
        std::filesystem::create_directories(ruffleDir_ / "folder");
        std::ofstream(ruffleDir_ / "big.wasm", std::ios::binary) << bigFile();
        std::ofstream(ruffleDir_.parent_path() / "outside.js") << "outside";

        player::GatewaySetup setup;
        setup.origin = kOrigin;
        setup.credential = kCredential;
        setup.playerFiles = {{"/play.html", "<html>player</html>"},
                             {"/frame.html", "<html>frame</html>"},
                             {"/rotation.js", "// rotation"}};
        setup.ruffleDir = ruffleDir_;
        setup.upstream = [this](const platform::HttpRequest& request, const platform::HttpLimits&,
                                const platform::Guard& guard, const platform::HttpWait& wait,
                                const platform::HttpReceiver& receiver,
                                const player::PartitionKey&) {
            {
                const std::lock_guard lock(mutex_);
                guard_ = guard;
                // A host's policy file: the test's own, by the host's origin.
                if (request.url.ends_with("/crossdomain.xml")) {
                    const std::string origin = request.url.substr(0, request.url.size() - 16);
                    policyFetches_.push_back(origin);
                    const auto policy = policies_.find(origin);
                    return testsupport::deliver(policy != policies_.end()
                                                    ? policy->second
                                                    : platform::HttpResponse{true, 404, {}, ""},
                                                receiver);
                }
                sent_.push_back(request);
            }
            if (hold_) {
                holding_ = true;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds{10};
                while (wait() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds{5});
                return platform::HttpResponse{};
            }
            return testsupport::deliver(reply_, receiver);
        };
        gateway_ = std::make_unique<Gateway>(std::move(setup));
    }
    ~GatewayTest() override { std::filesystem::remove_all(ruffleDir_.parent_path()); }

    // A request of the play \p token, as the player page's fetch sends it.
    static Request fromPlayer(const std::string& token, std::string target,
                              std::string method = "GET") {
        return {std::move(method),
                std::move(target),
                {{"Referer", std::string(kOrigin) + "/play.html?play=" + token},
                 {"Origin", kOrigin},
                 {"Proxy-Authorization", kCredential}},
                {}};
    }
    static std::string header(const Answer& a, std::string_view name) {
        return std::string(player::headerValue(a.headers, name).value_or("<none>"));
    }
    std::vector<platform::HttpRequest> sent() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

    std::filesystem::path ruffleDir_;
    std::unique_ptr<Gateway> gateway_;
    std::mutex mutex_;
    std::vector<platform::HttpRequest> sent_;
    std::vector<std::string> policyFetches_;
    // data.example lets every movie read its data.
    std::map<std::string, platform::HttpResponse> policies_{
        {"http://data.example", policyFile(R"(<allow-access-from domain="*"/>)")}};
    platform::Guard guard_;
    platform::HttpResponse reply_{true, 200, {{"Content-Type", "text/plain"}}, "v=1"};
    std::atomic<bool> hold_{false};
    std::atomic<bool> holding_{false};
};

TEST_F(GatewayTest, ServesItsOwnFilesAndNothingElseOfItsOrigin) {
    const auto get = [&](const std::string& path, std::string method = "GET") {
        return gateway_->answer({std::move(method), kOrigin + path, {}, {}});
    };
    const Answer page = get("/play.html?play=abc");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>player</html>");
    EXPECT_EQ(header(page, "Referrer-Policy"), "unsafe-url"); // the play reaches the gateway
    EXPECT_NE(header(page, "Content-Security-Policy").find("default-src 'none'"),
              std::string::npos);
    // It plays in frames of itself, and nothing else frames it.
    EXPECT_NE(header(page, "Content-Security-Policy").find("frame-ancestors 'self'"),
              std::string::npos);
    const Answer frame = get("/frame.html?play=abc");
    EXPECT_EQ(frame.body, "<html>frame</html>");
    EXPECT_EQ(header(frame, "Content-Security-Policy"), header(page, "Content-Security-Policy"));
    EXPECT_EQ(header(frame, "Referrer-Policy"), "unsafe-url");
    EXPECT_EQ(header(frame, "Cache-Control"), "no-store");
    EXPECT_EQ(get("/rotation.js").body, "// rotation");
    EXPECT_EQ(header(get("/rotation.js"), "Content-Type"), "text/javascript");
    EXPECT_EQ(get("/ruffle/ruffle.js").body, "// ruffle");
    EXPECT_EQ(get("/ruffle/big.wasm").body, bigFile());
    EXPECT_EQ(header(get("/ruffle/big.wasm"), "Content-Type"), "application/wasm");
    EXPECT_EQ(header(get("/ruffle/ruffle.js"), "Content-Type"), "text/javascript");
    // Ruffle's files are kept; the page, which names a play, never is.
    EXPECT_EQ(header(get("/ruffle/ruffle.js"), "Cache-Control"), "max-age=31536000, immutable");
    EXPECT_EQ(header(page, "Cache-Control"), "no-store");
    EXPECT_EQ(get("/blank.swf").body.substr(0, 3), "FWS");
    for (const char* path :
         {"/ruffle/.hidden", "/ruffle/../outside.js", "/ruffle/%2e%2e/outside.js", "/ruffle/",
          "/ruffle/folder", "/ruffle/missing.js", "/outside.js", "/play.htm", "/"})
        EXPECT_EQ(get(path).status, 404) << path;
    EXPECT_EQ(get("/play.html", "POST").status, 405);
    // An origin that only begins like its own is the web's, judged as the web's
    // (nothing plays here), not one of its files missing.
    EXPECT_EQ(gateway_->answer({"GET", "http://127.0.0.1:43210/play.html", {}, {}}).status, 403);
    EXPECT_TRUE(sent().empty());
}

// What the gateway counts of its own origin is its files' answers: paths a
// page or movie makes up (each one new, as long as it likes) leave nothing behind.
TEST_F(GatewayTest, ItCountsItsFilesNotWhatItIsAskedFor) {
    const std::string long_(4096, 'p');
    for (int i = 0; i < 1000; ++i) {
        const std::string path = "/" + std::to_string(i) + long_;
        EXPECT_EQ(gateway_->answer({"GET", kOrigin + path, {}, {}}).status, 404);
        ASSERT_EQ(gateway_->ownAnswers(path), 0) << i;
    }
    EXPECT_EQ(gateway_->answer({"GET", std::string(kOrigin) + "/ruffle/ruffle.js", {}, {}}).status,
              200);
    EXPECT_EQ(
        gateway_->answer({"GET", std::string(kOrigin) + "/ruffle/ruffle.js?v=2", {}, {}}).status,
        200);
    EXPECT_EQ(gateway_->ownAnswers("/ruffle/ruffle.js"), 2);
}

TEST_F(GatewayTest, AdmitsOnlyItsCredential) {
    const auto with = [](const char* value) {
        return Request{"GET", "http://a.example/", {{"Proxy-Authorization", value}}, {}};
    };
    EXPECT_TRUE(gateway_->admits(with(kCredential)));
    for (const char* wrong : {"", "Basic", "Basic c3dmc2NvdXQ6c2VjcmV1",
                              "basic c3dmc2NvdXQ6c2VjcmV0", "Basic c3dmc2NvdXQ6c2VjcmV0 "})
        EXPECT_FALSE(gateway_->admits(with(wrong))) << wrong;
    EXPECT_FALSE(gateway_->admits({"GET", "http://a.example/", {}, {}}));
    const Answer asked = gateway_->credentialRequired();
    EXPECT_EQ(asked.status, 407);
    EXPECT_EQ(header(asked, "Proxy-Authenticate"), "Basic realm=\"swfscout\"");
}

// Which requests belong to what plays: only those of the play now on.
TEST_F(GatewayTest, RequestsAreJudgedByThePlayTheyComeFrom) {
    const std::string first = gateway_->playModule(kModule);
    const std::string second = gateway_->playModule(kModule);
    ASSERT_EQ(second.size(), 32u);
    ASSERT_NE(first, second);
    const std::string v = "http://data.example/v.txt";
    struct Case {
        const char* name;
        Request request;
        int status;
    };
    Request noReferer = fromPlayer(second, v);
    noReferer.headers.erase(noReferer.headers.begin());
    Request otherPage = fromPlayer(second, v);
    otherPage.headers[0].second = "http://evil.example/play.html?play=" + second;
    const Case cases[] = {
        {"the play now on", fromPlayer(second, v), 200},
        {"the play before", fromPlayer(first, v), 403},
        {"a longer token", fromPlayer(second + "0", v), 403},
        {"a shorter token", fromPlayer(second.substr(1), v), 403},
        {"the blank player", fromPlayer("", v), 403},
        {"no referer", noReferer, 403},
        {"another page of that name", otherPage, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gateway_->answer(c.request).status, c.status);
    }
    EXPECT_EQ(sent().size(), 1u);

    // Nothing plays: nothing goes out. A page shown as it is: its own requests.
    gateway_->playNothing();
    EXPECT_EQ(gateway_->answer(fromPlayer(second, v)).status, 403);
    gateway_->showPage("http://site.example/index.html");
    EXPECT_EQ(gateway_->answer({"GET", "http://site.example/index.html", {}, {}}).status, 200);
    EXPECT_EQ(
        gateway_->answer({"GET", v, {{"Referer", "http://site.example/index.html"}}, {}}).status,
        200);
    EXPECT_EQ(gateway_->answer(fromPlayer(second, v)).status, 403);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(GatewayTest, AnEarlierPlaysRequestInFlightIsAbandoned) {
    const std::string token = gateway_->playModule(kModule);
    hold_ = true;
    auto pending = std::async(std::launch::async, [&] {
        return gateway_->answer(fromPlayer(token, "http://data.example/slow.txt"));
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!holding_ && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    ASSERT_TRUE(holding_) << "the request never went upstream";
    gateway_->playModule("http://other.example/n.swf");
    ASSERT_EQ(pending.wait_for(std::chrono::seconds{5}), std::future_status::ready);
    EXPECT_EQ(pending.get().status, 410);
}

TEST_F(GatewayTest, PassesMethodBodyAndHeadersAsABrowserSendsThem) {
    const std::string token = gateway_->playModule(kModule);
    Request post = fromPlayer(token, "http://data.example/save?x=%20y", "POST");
    post.body = std::string("a=1&b=\0two", 10);
    post.headers.insert(post.headers.end(), {{"Content-Type", "application/x-www-form-urlencoded"},
                                             {"X-Movie", "yes"},
                                             {"Cookie", "player=1"},
                                             {"Sec-Fetch-Site", "cross-site"},
                                             {"Connection", "keep-alive"},
                                             {"Accept-Encoding", "gzip"},
                                             {"Content-Length", "10"}});
    reply_ = {true,
              201,
              {{"Content-Type", "text/plain"},
               {"Access-Control-Allow-Origin", "*"},
               {"Content-Encoding", "gzip"},
               {"Transfer-Encoding", "chunked"},
               {"X-Server", "s"}},
              "saved"};
    const Answer answer = gateway_->answer(post);
    const std::vector<platform::HttpRequest> all = sent();
    ASSERT_EQ(all.size(), 1u);
    const platform::HttpRequest& out = all[0];
    EXPECT_EQ(out.method, "POST");
    EXPECT_EQ(out.url, "http://data.example/save?x=%20y");
    EXPECT_EQ(out.body, post.body);
    // The movie's own headers go; what names the player or this hop does not.
    // The Referer is the movie's address, as the plug-in sent it.
    EXPECT_EQ(out.headers,
              (platform::HeaderList{{"Content-Type", "application/x-www-form-urlencoded"},
                                    {"X-Movie", "yes"},
                                    {"Referer", kModule}}));

    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "saved");
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(header(answer, "Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(header(answer, "Access-Control-Expose-Headers"), "Content-Type, X-Server");
    EXPECT_EQ(header(answer, "Content-Encoding"), "<none>");
    EXPECT_EQ(header(answer, "Transfer-Encoding"), "<none>");
}

TEST_F(GatewayTest, UpstreamStatusAndEmptyBodiesComeBackAsTheyAre) {
    const std::string token = gateway_->playModule(kModule);
    for (const int status : {200, 204, 206, 301, 404, 500}) {
        reply_ = {true, status, {}, ""};
        const Answer answer = gateway_->answer(fromPlayer(token, "http://data.example/x"));
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.body, "");
    }
    reply_ = {};
    EXPECT_EQ(gateway_->answer(fromPlayer(token, "http://data.example/x")).status, 502);

    reply_ = {true, 200, {{"Content-Length", "1234"}}, ""};
    const Answer head = gateway_->answer(fromPlayer(token, "http://data.example/x", "HEAD"));
    EXPECT_TRUE(head.headOnly);
    EXPECT_EQ(head.length, 1234u);
    // The length of a compressed body, whose encoding does not go on, is not announced.
    for (const char* encoding : {"gzip", "br", "GZIP"}) {
        reply_ = {true, 200, {{"Content-Encoding", encoding}, {"Content-Length", "99"}}, ""};
        const Answer gzipped = gateway_->answer(fromPlayer(token, "http://data.example/x", "HEAD"));
        EXPECT_EQ(gzipped.length, std::nullopt) << encoding;
        EXPECT_EQ(header(gzipped, "Content-Encoding"), "<none>") << encoding;
    }
    reply_ = {true, 200, {{"Content-Encoding", "identity"}, {"Content-Length", "7"}}, ""};
    EXPECT_EQ(gateway_->answer(fromPlayer(token, "http://data.example/x", "HEAD")).length, 7u);
}

TEST_F(GatewayTest, ManyRangesAreRefusedOneGoesThrough) {
    const std::string token = gateway_->playModule(kModule);
    Request ranges = fromPlayer(token, "http://data.example/big");
    ranges.headers.emplace_back("Range", "bytes=0-,0-,0-");
    EXPECT_EQ(gateway_->answer(ranges).status, 416);
    EXPECT_TRUE(sent().empty());
    Request one = fromPlayer(token, "http://data.example/big");
    one.headers.emplace_back("Range", "bytes=10-20");
    EXPECT_EQ(gateway_->answer(one).status, 200);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].headers.front(),
              (std::pair<std::string, std::string>{"Range", "bytes=10-20"}));
}

TEST_F(GatewayTest, AnswersCorsPreflightsItself) {
    gateway_->playModule(kModule);
    const Answer answer = gateway_->answer({"OPTIONS",
                                            "http://data.example/save",
                                            {{"Origin", kOrigin},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Headers", "x-movie"}},
                                            {}});
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(header(answer, "Access-Control-Allow-Headers"), "x-movie");
    EXPECT_NE(header(answer, "Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_TRUE(sent().empty());
}

// The check every upstream connection passes: the module's reach, and never the gateway.
TEST_F(GatewayTest, UpstreamRequestsAreGuardedByTheModulesReach) {
    // Each check's verdict, and the reason the gateway keeps for a refusal. The
    // guard is only asked, with a socket address built here: nothing connects
    // to any address below, and no request leaves the process.
    const auto checked = [&](const char* url, const char* ip, int port, bool viaProxy) {
        const sockaddr_storage at = peer(ip, port);
        const std::size_t before = gateway_->refusals().size();
        const bool allowed = guard_.check(
            platform::ConnectStep{url, reinterpret_cast<const sockaddr&>(at), viaProxy, true});
        const std::vector<player::Refused> refused = gateway_->refusals();
        if (allowed) return std::string(refused.size() == before ? "allowed" : "noted anyway");
        if (refused.size() != before + 1 || refused.back().address != url) return std::string("?");
        return refused.back().why;
    };
    const std::string token = gateway_->playModule(kModule);
    ASSERT_EQ(gateway_->answer(fromPlayer(token, "http://data.example/v")).status, 200);
    EXPECT_EQ(checked("http://data.example/v", "203.0.113.9", 80, false), "allowed");
    EXPECT_EQ(checked("http://intranet.example/v", "127.0.0.1", 8080, false), "loopback");
    EXPECT_EQ(checked("http://intranet.example/v", "10.0.0.7", 80, false), "private");
    EXPECT_EQ(checked("http://metadata.example/v", "169.254.169.254", 80, false), "link-local");
    EXPECT_EQ(checked("http://localhost:8080/v", "127.0.0.1", 3128, true), "loopback");
    EXPECT_EQ(checked("http://192.168.0.1/v", "127.0.0.1", 3128, true), "private");
    EXPECT_EQ(checked("http://[fd00::1]/v", "127.0.0.1", 3128, true), "unique-local");

    // A module the user chose on this computer reaches its own origin, but not the gateway.
    const std::string local = gateway_->playModule("http://127.0.0.1:8080/m.swf");
    ASSERT_EQ(gateway_->answer(fromPlayer(local, "http://127.0.0.1:8080/m.swf")).status, 200);
    EXPECT_EQ(checked("http://127.0.0.1:8080/m.swf", "127.0.0.1", 8080, false), "allowed");
    EXPECT_EQ(checked("http://127.0.0.1:8080/v.txt", "127.0.0.1", 8080, false), "allowed");
    EXPECT_EQ(checked("http://127.0.0.1:4321/play.html", "127.0.0.1", 4321, false),
              "the gateway's own port");
    EXPECT_EQ(checked("http://localhost:4321/play.html", "127.0.0.1", 3128, true),
              "the gateway's own port");
    EXPECT_EQ(checked("http://127.0.0.2:8080/v.txt", "127.0.0.2", 8080, false), "loopback");

    // Not even when the user chose a module there, by another name of it.
    const std::string self = gateway_->playModule("http://localhost:4321/m.swf");
    ASSERT_EQ(gateway_->answer(fromPlayer(self, "http://localhost:4321/m.swf")).status, 200);
    EXPECT_EQ(checked("http://localhost:4321/m.swf", "127.0.0.1", 4321, false),
              "the gateway's own port");
    EXPECT_EQ(checked("http://localhost:4321/m.swf", "127.0.0.1", 3128, true),
              "the gateway's own port");
}

// Another host's answers reach a movie as Flash handed them over: media
// always, data only where that host's policy file admits the movie's host.
TEST_F(GatewayTest, AnotherHostsDataOnlyWhereItsPolicyAdmitsTheMovie) {
    policies_["http://open.example"] =
        policyFile(R"(<allow-access-from domain="*.mods.example"/>)");
    policies_["http://other.example"] =
        policyFile(R"(<allow-access-from domain="www.mods.example"/>)");
    policies_["http://loose.example"] =
        policyFile(R"(<allow-access-from domain="*"/>)", "application/octet-stream");
    policies_["http://typed.example"] = policyFile(
        R"(<site-control permitted-cross-domain-policies="by-content-type"/><allow-access-from domain="*"/>)",
        "text/xml");
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        int status;
        bool handedOver;
    };
    const std::string swf("CWS\x0A\0\0\0\0", 8), png("\x89PNG\r\n\x1A\n....", 12);
    const Case cases[] = {
        {"its own host's data", "http://mods.example/dir/v.txt", "v=1", 200, true},
        {"its own host's 404", "http://mods.example/dir/gone.txt", "gone", 404, true},
        {"a host without a policy", "http://closed.example/v.txt", "secret=1", 200, false},
        {"nor its error page", "http://closed.example/gone", "<h1>404</h1>", 404, false},
        {"a policy for *.mods.example", "http://open.example/v.txt", "v=2", 200, true},
        {"a policy for another name", "http://other.example/v.txt", "v=3", 200, false},
        {"a policy of no policy type", "http://loose.example/v.txt", "v=4", 200, false},
        {"by-content-type, text/xml", "http://typed.example/v.txt", "v=5", 200, false},
        {"the same host on another port", "http://mods.example:8080/v.txt", "v=6", 200, false},
        {"a movie, from a host without a policy", "http://closed.example/child.swf", swf, 200,
         true},
        {"an image, from a host without a policy", "http://closed.example/a.png", png, 200, true},
        {"a redirect, to be judged where it leads", "http://closed.example/r", "", 302, true},
    };
    const std::string token = gateway_->playModule(kModule);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply_ = {true, c.status, {{"Content-Type", "text/plain"}, {"X-Secret", "s"}}, c.body};
        const Answer answer = gateway_->answer(fromPlayer(token, c.target));
        if (c.handedOver) {
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.body, c.body);
            EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), kOrigin);
        } else {
            // Nothing of the answer: the movie's request fails, as a browser fails it.
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(answer.body, "");
            EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "<none>");
            EXPECT_EQ(header(answer, "X-Secret"), "<none>");
        }
    }
    // Each host's policy was asked for once in this play, and only for data.
    EXPECT_EQ(policyFetches_,
              (std::vector<std::string>{"http://closed.example", "http://open.example",
                                        "http://other.example", "http://loose.example",
                                        "http://typed.example", "http://mods.example:8080"}));
    // The next play asks again.
    const std::string next = gateway_->playModule(kModule);
    reply_ = {true, 200, {}, "v=2"};
    EXPECT_EQ(gateway_->answer(fromPlayer(next, "http://open.example/v.txt")).body, "v=2");
    EXPECT_EQ(policyFetches_.size(), 7u);
    // A page shown as it is needs none: the browser's own rules hold there.
    gateway_->showPage("http://site.example/index.html");
    reply_ = {true, 200, {}, "page data"};
    EXPECT_EQ(gateway_->answer({"GET", "http://closed.example/v.txt", {}, {}}).body, "page data");
    EXPECT_EQ(policyFetches_.size(), 7u);
}

// A policy file is fetched under the play's reach, within its own bounds.
TEST_F(GatewayTest, PolicyFilesAreFetchedUnderThePlaysReach) {
    std::vector<std::size_t> caps;
    player::GatewaySetup setup{kOrigin, kCredential, {}, ruffleDir_, {}, {}};
    setup.upstream = [&](const platform::HttpRequest& request, const platform::HttpLimits& limits,
                         const platform::Guard& guard, const platform::HttpWait&,
                         const platform::HttpReceiver& receiver, const player::PartitionKey&) {
        caps.push_back(limits.maxBodyBytes);
        guard_ = guard;
        if (!request.url.ends_with("/crossdomain.xml"))
            return testsupport::deliver({true, 200, {}, "v"}, receiver);
        // A policy that would admit, but longer than a policy file may be.
        return testsupport::deliver(
            {true,
             200,
             {{"Content-Type", "text/xml"}},
             policyFile(R"(<allow-access-from domain="*"/>)").body + std::string(100'000, ' ')},
            receiver);
    };
    Gateway gateway(std::move(setup));
    const std::string play = gateway.playModule(kModule);
    EXPECT_EQ(gateway.answer(fromPlayer(play, "http://big.example/v.txt")).status, 403);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_LE(caps[1], 64u * 1024);
    const sockaddr_storage local = peer("127.0.0.1", 80);
    EXPECT_FALSE(
        guard_.check(platform::ConnectStep{"http://big.example/crossdomain.xml",
                                           reinterpret_cast<const sockaddr&>(local), false, true}));
}

// A page's methods are what a browser sends its server; a movie's, what Flash sent.
TEST_F(GatewayTest, MethodsAreThoseOfTheClient) {
    gateway_->showPage("http://site.example/index.html");
    for (const std::string_view method : platform::kRequestMethods) {
        if (method == "OPTIONS") continue; // a page's own preflight goes on as it is, tested below
        EXPECT_EQ(
            gateway_->answer({std::string(method), "http://site.example/api", {}, "b"}).status, 200)
            << method;
    }
    EXPECT_EQ(gateway_->answer({"OPTIONS", "http://site.example/api", {}, {}}).status, 200);
    for (const char* method : {"TRACE", "CONNECT", "PROPFIND", "get"})
        EXPECT_EQ(gateway_->answer({method, "http://site.example/api", {}, {}}).status, 405)
            << method;
    ASSERT_EQ(sent().size(), platform::kRequestMethods.size());
    EXPECT_EQ(sent()[3].method, "PUT");
    EXPECT_EQ(sent()[3].body, "b");

    const std::string token = gateway_->playModule(kModule);
    EXPECT_EQ(gateway_->answer(fromPlayer(token, "http://mods.example/x", "PUT")).status, 405);
}

// What the gateway's responder is told, in order.
class Recorder final : public player::Responder {
public:
    bool whole(const Answer& a) override { return note("whole " + std::to_string(a.status)); }
    bool begin(const Answer& a) override { return note("begin " + std::to_string(a.status)); }
    bool piece(std::string_view bytes) override { return note("piece " + std::string(bytes)); }
    bool end(bool whole) override { return note(whole ? "end" : "cut"); }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    bool note(std::string what) {
        const std::lock_guard lock(mutex_);
        seen_.push_back(std::move(what));
        return true;
    }
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// An answer streams: its head goes out with its first bytes (another origin's,
// once enough of them tell media from data), then each piece as it arrives.
TEST_F(GatewayTest, AnswersStreamAsTheyArrive) {
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> pieces;
        bool whole;
        // What the responder had seen when each piece had been handed over.
        std::vector<std::vector<std::string>> seenAfter;
    };
    const std::string media = "FWS\x0A"
                              "0123456789";
    const Case cases[] = {
        {"its own origin's, at once",
         "http://mods.example/dir/a.bin",
         {"one", "two"},
         true,
         {{"begin 200", "piece one"}, {"begin 200", "piece one", "piece two"}}},
        {"another origin's media, once it shows",
         "http://closed.example/c.swf",
         {media.substr(0, 3), media.substr(3), "more"},
         true,
         {{}, {"begin 200", "piece " + media}, {"begin 200", "piece " + media, "piece more"}}},
        {"cut short upstream",
         "http://mods.example/dir/b.bin",
         {"one"},
         false,
         {{"begin 200", "piece one"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        std::vector<std::vector<std::string>> seen;
        player::GatewaySetup setup{kOrigin, kCredential, {}, ruffleDir_, {}, {}};
        setup.upstream = [&](const platform::HttpRequest&, const platform::HttpLimits&,
                             const platform::Guard&, const platform::HttpWait&,
                             const platform::HttpReceiver& receiver, const player::PartitionKey&) {
            EXPECT_TRUE(receiver.head(200, {{"Content-Type", "application/octet-stream"}}));
            for (const std::string& piece : c.pieces) {
                EXPECT_TRUE(receiver.body(piece));
                seen.push_back(recorder.seen());
            }
            return platform::HttpResponse{
                c.whole, 200, {{"Content-Type", "application/octet-stream"}}, ""};
        };
        Gateway gateway(std::move(setup));
        const std::string token = gateway.playModule(kModule);
        gateway.answer(fromPlayer(token, c.target), recorder);
        EXPECT_EQ(seen, c.seenAfter);
        EXPECT_EQ(recorder.seen().back(), c.whole ? "end" : "cut");
    }
}

// A new preview abandons an answer that is streaming: the next piece is refused.
TEST_F(GatewayTest, AStreamingAnswerIsAbandonedByTheNextPlay) {
    Recorder recorder;
    bool refused = false;
    player::GatewaySetup setup{kOrigin, kCredential, {}, ruffleDir_, {}, {}};
    Gateway* self = nullptr;
    setup.upstream = [&](const platform::HttpRequest&, const platform::HttpLimits&,
                         const platform::Guard&, const platform::HttpWait& wait,
                         const platform::HttpReceiver& receiver, const player::PartitionKey&) {
        EXPECT_TRUE(receiver.head(200, {}));
        EXPECT_TRUE(receiver.body("first piece"));
        self->playModule("http://other.example/n.swf"); // the user previews another module
        refused = !receiver.body("second piece");
        EXPECT_FALSE(wait());
        return platform::HttpResponse{};
    };
    Gateway gateway(std::move(setup));
    self = &gateway;
    const std::string token = gateway.playModule(kModule);
    gateway.answer(fromPlayer(token, "http://mods.example/dir/a.bin"), recorder);
    EXPECT_TRUE(refused);
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"begin 200", "piece first piece", "cut"}));
}

TEST_F(GatewayTest, StoppedItAnswersNothing) {
    const std::string token = gateway_->playModule(kModule);
    gateway_->stop();
    EXPECT_EQ(gateway_->answer(fromPlayer(token, "http://data.example/v")).status, 503);
    EXPECT_EQ(gateway_->answer({"GET", std::string(kOrigin) + "/play.html", {}, {}}).status, 503);
    Request connect{"CONNECT", "mods.example:443", {{"Proxy-Authorization", kCredential}}, {}};
    EXPECT_EQ(gateway_->route(connect, {}, true).kind, player::Route::Kind::Refuse);
    EXPECT_TRUE(sent().empty());
}

// A tunnel is of the show whose CONNECT opened it: once another show begins,
// nothing inside it is served, and its credential opens no other.
TEST_F(GatewayTest, ATunnelOfAPageLeftServesNothing) {
    gateway_->showPage("https://evil.example/page.html");
    Request connect{"CONNECT", "evil.example:443", {{"Proxy-Authorization", kCredential}}, {}};
    const player::Route opened = gateway_->route(connect, {}, true);
    ASSERT_EQ(opened.kind, player::Route::Kind::Tunnel);
    Request inside{"GET", "/more", {}, {}};
    ASSERT_EQ(gateway_->route(inside, opened.tunnel, true).kind, player::Route::Kind::Answer);
    EXPECT_EQ(gateway_->answer(inside).status, 200);

    gateway_->beginShow();
    gateway_->showPage("https://evil.example/page.html"); // the same page, shown anew
    Request late{"GET", "/more", {}, {}};
    ASSERT_EQ(gateway_->route(late, opened.tunnel, true).kind, player::Route::Kind::Answer);
    EXPECT_EQ(gateway_->answer(late).status, 403);
    EXPECT_EQ(gateway_->route(connect, {}, true).refusal.status, 403);
    EXPECT_EQ(sent().size(), 1u);
}

// What a movie saves is its host's, kept by the gateway for the run: a movie
// of that host played again finds it, whatever shows came between; another
// host's names, another play's requests and a page get none of it.
TEST_F(GatewayTest, AMoviesSavesAreItsHostsForTheRun) {
    const std::string saved = std::string(kOrigin) + "/saved";
    std::string credential = kCredential;
    std::uint64_t show = 0;
    const auto ask = [&](const std::string& token, const std::string& method,
                         const std::string& body) {
        Request request = fromPlayer(token, saved, method);
        request.headers.back().second = credential; // the show's
        request.body = body;
        EXPECT_EQ(gateway_->route(request, {}, false).kind, player::Route::Kind::Answer);
        EXPECT_EQ(request.show, show);
        return gateway_->answer(request);
    };
    const std::string token = gateway_->playModule("http://good.example/dir/so.swf");
    EXPECT_EQ(ask(token, "GET", "").body, "");
    EXPECT_EQ(ask(token, "POST", "name=good.example%2Fdir%2Fso.swf%2Fsave&value=A%2B%2F%3D").status,
              204);
    EXPECT_EQ(ask(token, "POST", "name=evil.example%2Fx&value=1").status, 403); // another host's
    EXPECT_EQ(ask(token, "POST", "name=good.examplex%2Fx&value=1").status, 403);
    EXPECT_EQ(ask("another", "POST", "name=good.example%2Fy&value=1").status, 403);
    EXPECT_EQ(ask("another", "GET", "").status, 403);

    // Another show (a page shown between), and the same host's movie again.
    const player::ShowCredential next = gateway_->beginShow();
    credential = player::basicCredential(next.user, next.password);
    show = 1;
    gateway_->showPage("http://good.example/page.html");
    EXPECT_EQ(ask("", "GET", "").status, 403); // a page has none
    const std::string again = gateway_->playModule("http://good.example/other.swf");
    EXPECT_EQ(ask(again, "GET", "").body, "good.example%2Fdir%2Fso.swf%2Fsave=A%2B%2F%3D");
    EXPECT_EQ(ask(again, "POST", "name=good.example%2Fdir%2Fso.swf%2Fsave").status,
              204); // forgotten
    EXPECT_EQ(ask(again, "GET", "").body, "");
    const std::string other = gateway_->playModule("http://evil.example/so.swf");
    EXPECT_EQ(ask(other, "POST", "name=evil.example%2Fa&value=" + std::string(2 << 20, 'x')).status,
              403);              // over what one host may keep
    EXPECT_TRUE(sent().empty()); // none of it went upstream
}

// What a request gets on a connection, judged on its head: the credential
// outside a tunnel, a tunnel only to a host and port, absolute addresses
// outside one and paths inside.
TEST(Gateway, EachRequestIsRoutedByItsHead) {
    using Kind = player::Route::Kind;
    Gateway gateway({kOrigin, kCredential, {}, {}, {}, {}});
    const platform::HeaderList shown{{"Proxy-Authorization", kCredential}};
    struct Row {
        std::string method, target;
        platform::HeaderList headers;
        std::string tunnel; ///< the connection's, "" outside one
        bool canTunnel;
        Kind kind;
        int status;          ///< of a refusal
        std::string becomes; ///< the target after, or the tunnel's origin
    };
    const Row rows[] = {
        {"GET", "http://a.example/x", shown, "", true, Kind::Answer, 0, "http://a.example/x"},
        {"GET", "http://a.example/x", {}, "", true, Kind::Refuse, 407, ""},
        {"GET",
         "http://a.example/x",
         {{"Proxy-Authorization", "Basic eDp5"}},
         "",
         true,
         Kind::Refuse,
         407,
         ""},
        {"GET", "/x", shown, "", true, Kind::Refuse, 400, ""},
        {"GET", "https://a.example/x", shown, "", true, Kind::Refuse, 400, ""},
        {"CONNECT", "mods.example:443", shown, "", true, Kind::Tunnel, 0, "https://mods.example"},
        {"CONNECT", "mods.example:8443", shown, "", true, Kind::Tunnel, 0,
         "https://mods.example:8443"},
        {"CONNECT", "[::1]:8443", shown, "", true, Kind::Tunnel, 0, "https://[::1]:8443"},
        {"CONNECT", "mods.example:443", {}, "", true, Kind::Refuse, 407, ""},
        {"CONNECT", "mods.example:443", shown, "", false, Kind::Refuse, 403, ""},
        {"CONNECT", "mods.example:443/x", shown, "", true, Kind::Refuse, 403, ""},
        {"CONNECT", "user@mods.example:443", shown, "", true, Kind::Refuse, 403, ""},
        {"CONNECT", "mods.example:443#", shown, "", true, Kind::Refuse, 403, ""},
        {"CONNECT", "", shown, "", true, Kind::Refuse, 403, ""},
        // Inside a tunnel the CONNECT's credential stands for every request.
        {"GET",
         "/dir/m.swf?q",
         {},
         "https://mods.example",
         true,
         Kind::Answer,
         0,
         "https://mods.example/dir/m.swf?q"},
        {"GET", "http://a.example/x", {}, "https://mods.example", true, Kind::Refuse, 400, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target + " in [" + row.tunnel + "]");
        Request request{row.method, row.target, row.headers, {}};
        const player::Route route = gateway.route(request, {row.tunnel, 0}, row.canTunnel);
        EXPECT_EQ(route.kind, row.kind);
        const int status = row.kind == Kind::Refuse ? route.refusal.status : 0;
        EXPECT_EQ(status, row.status);
        const std::string& becomes = row.kind == Kind::Tunnel   ? route.tunnel.origin
                                     : row.kind == Kind::Answer ? request.target
                                                                : row.becomes;
        EXPECT_EQ(becomes, row.becomes);
    }
}

} // namespace

// A gateway made without a way to the web answers what it would send there
// with a 502, and still serves its own files.
TEST(Gateway, WithoutAWayToTheWebItAnswersBadGateway) {
    Gateway gateway({kOrigin, kCredential, {{"/play.html", "<html>player</html>"}}, {}, {}, {}});
    const std::string token = gateway.playModule(kModule);
    Request request{"GET", kModule, {{"Referer", gateway.playerAddress(token)}}, ""};
    EXPECT_EQ(gateway.answer(request).status, 502);
    request.target = gateway.playerAddress();
    EXPECT_EQ(gateway.answer(request).status, 200);
}
