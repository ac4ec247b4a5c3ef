// The address policy of played modules: how hosts and addresses are judged,
// and that a guarded GET never reaches a local server it may not reach. All
// traffic stays on loopback: "public" hosts are names a loopback proxy answers.

#include "platform/http/http_get.h"
#include "platform/http/socket_address.h"
#include "player/address_policy.h"
#include "tests/support/local_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>

namespace {

using player::ModuleReach;
using testsupport::LocalServer;
using testsupport::ScopedEnv;
using testsupport::shortLimits;

// A socket address built from text, for judging; nothing connects to it.
sockaddr_storage addressOf(const std::string& ip, int port = 80) {
    return platform::endpointOf(ip.c_str(), port).value_or(sockaddr_storage{});
}
const sockaddr& as(const sockaddr_storage& a) {
    return reinterpret_cast<const sockaddr&>(a);
}

// One step of a request to \p url at \p peer: by default a connection that stands.
platform::ConnectStep step(std::string_view url, const sockaddr& peer, bool viaProxy,
                           bool connected = true) {
    return {url, peer, viaProxy, connected};
}

// Every address in this table and the next test is only judged, as text or as a
// socket address built here: nothing connects to one. Requests in this file go
// to loopback servers alone.
TEST(AddressPolicy, HostsAndAddressesAreJudgedAsBrowsersDo) {
    struct {
        const char* host;
        const char* place;
        const char* numeric; // the same address for isPublicAddress, where it is one
    } const cases[] = {
        {"127.0.0.1", "loopback", "127.0.0.1"},
        {"127.8.9.10", "loopback", "127.8.9.10"},
        {"2130706433", "loopback", nullptr},
        {"0x7f.0.0.1", "loopback", nullptr},
        {"0177.0.0.1", "loopback", nullptr},
        {"0x7f.1", "loopback", nullptr},
        {"127.1", "loopback", nullptr},
        {"127.0.0.1.", "loopback", nullptr},
        {"%31%32%37.0.0.1", "loopback", nullptr},
        {"localhost", "loopback", nullptr},
        {"LocalHost.", "loopback", nullptr},
        {"intranet.localhost", "loopback", nullptr},
        {"0.0.0.0", "this network", "0.0.0.0"},
        {"0", "this network", nullptr},
        {"10.1.2.3", "private", "10.1.2.3"},
        {"172.16.0.1", "private", "172.16.0.1"},
        {"172.31.255.255", "private", "172.31.255.255"},
        {"192.168.1.1", "private", "192.168.1.1"},
        {"100.64.0.1", "carrier-grade NAT", "100.64.0.1"},
        {"169.254.169.254", "link-local", "169.254.169.254"},
        {"224.0.0.1", "multicast", "224.0.0.1"},
        {"255.255.255.255", "reserved", "255.255.255.255"},
        {"240.0.0.1", "reserved", "240.0.0.1"},
        {"192.0.0.9", "protocol assignments", "192.0.0.9"},
        {"198.19.255.1", "benchmarking", "198.19.255.1"},
        {"", "unreadable", nullptr},
        {"[not an address]", "unreadable", nullptr},
        {"[::1]", "loopback", "::1"},
        {"[::]", "this network", "::"},
        {"[::ffff:127.0.0.1]", "loopback", "::ffff:127.0.0.1"},
        {"[::ffff:a9fe:a9fe]", "link-local", "::ffff:a9fe:a9fe"},
        {"[::10.0.0.1]", "this network", "::10.0.0.1"},
        {"[64:ff9b::c0a8:101]", "private", "64:ff9b::c0a8:101"},
        {"[2002:7f00:1::]", "loopback", "2002:7f00:1::"},
        {"[2001:0:4136:e378:8000:63bf:80ff:fffe]", "loopback",
         "2001:0:4136:e378:8000:63bf:80ff:fffe"}, // Teredo, client 127.0.0.1
        {"[2001:0:a00:1:8000:63bf:f7f7:f7f7]", "private",
         "2001:0:a00:1:8000:63bf:f7f7:f7f7"}, // Teredo, server 10.0.0.1
        {"[fd12:3456::1]", "unique-local", "fd12:3456::1"},
        {"[fe80::1%25eth0]", "link-local", "fe80::1"},
        {"[fec0::1]", "site-local", "fec0::1"},
        {"[ff02::1]", "multicast", "ff02::1"},
        // Public.
        {"8.8.8.8", "public", "8.8.8.8"},
        {"172.32.0.1", "public", "172.32.0.1"},
        {"100.128.0.1", "public", "100.128.0.1"},
        {"169.255.0.1", "public", "169.255.0.1"},
        {"[2001:4860:4860::8888]", "public", "2001:4860:4860::8888"},
        {"[::ffff:8.8.8.8]", "public", "::ffff:8.8.8.8"},
        {"[2001:0:4136:e378:8000:63bf:f7f7:f7f7]", "public",
         "2001:0:4136:e378:8000:63bf:f7f7:f7f7"}, // Teredo, client 8.8.8.8
        {"qzs.qq.com", "public", nullptr},
        {"localhost.example", "public", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const bool isPublic = std::string_view(c.place) == "public";
        EXPECT_EQ(player::nameOf(player::placeOfHost(c.host)), c.place);
        EXPECT_EQ(player::isPublicHost(c.host), isPublic);
        if (c.numeric != nullptr) {
            EXPECT_EQ(player::nameOf(player::placeOf(as(addressOf(c.numeric)))), c.place);
            EXPECT_EQ(player::isPublicAddress(as(addressOf(c.numeric))), isPublic);
        }
    }
}

TEST(AddressPolicy, OriginsAreReadAsAUrlParserReadsThem) {
    using player::Origin;
    EXPECT_EQ(player::originOf("HTTP://Mods.Example/a/b.swf"),
              (Origin{"http", "mods.example", 80}));
    EXPECT_EQ(player::originOf("https://mods.example:8443/b.swf"),
              (Origin{"https", "mods.example", 8443}));
    EXPECT_EQ(player::originOf("http://2130706433/x"), (Origin{"http", "127.0.0.1", 80}));
    EXPECT_EQ(player::originOf("http://user@0x7f.1:0080/x"), (Origin{"http", "127.0.0.1", 80}));
    EXPECT_EQ(player::originOf("ftp://mods.example/a.swf"), std::nullopt);
    EXPECT_EQ(player::originOf("not an address"), std::nullopt);
}

// The gateway's own port on this computer, in every spelling a request may
// give it; the same port elsewhere, or another port here, is not it. Judged
// only: nothing connects.
TEST(AddressPolicy, TheGatewaysOwnPortIsToldInEverySpelling) {
    constexpr int kOwn = 4321;
    struct {
        const char* url;
        const char* peer; ///< where the connection stands, when no proxy resolves the host
        int peerPort;
        bool viaProxy;
        bool own;
    } const rows[] = {
        {"http://127.0.0.1:4321/play.html", "127.0.0.1", 4321, false, true},
        {"http://a.example/", "127.0.0.1", 4321, false, true}, // a name that resolved here
        {"http://a.example/", "::1", 4321, false, true},
        {"http://a.example/", "127.0.0.1", 4322, false, false},
        {"http://a.example:4321/", "203.0.113.9", 4321, false, false}, // another computer
        {"http://127.0.0.1:4321/", "127.0.0.1", 3128, true, true},
        {"http://localhost:4321/", "127.0.0.1", 3128, true, true},
        {"http://2130706433:4321/", "127.0.0.1", 3128, true, true},
        {"http://[::1]:4321/", "127.0.0.1", 3128, true, true},
        {"http://127.0.0.1:4322/", "127.0.0.1", 3128, true, false},
        {"http://a.example:4321/", "127.0.0.1", 3128, true, false},
        {"not an address", "127.0.0.1", 3128, true, true},
    };
    for (const auto& row : rows) {
        const auto at = addressOf(row.peer, row.peerPort);
        EXPECT_EQ(player::reachesOwnPort(step(row.url, as(at), row.viaProxy), kOwn), row.own)
            << row.url << " at " << row.peer << ":" << row.peerPort;
    }
}

// A module's own origin may be local only when the user chose a local module;
// a public origin that later resolves to a local address (DNS rebinding) may not.
TEST(AddressPolicy, OwnOriginIsExemptOnlyWhenItWasLocalToBeginWith) {
    const auto loopback = addressOf("127.0.0.1", 8080);
    const auto publicPeer = addressOf("203.0.113.7", 80);

    ModuleReach local("http://127.0.0.1:8080/dir/m.swf");
    EXPECT_TRUE(
        local.allowsModuleStep(step("http://127.0.0.1:8080/dir/m.swf", as(loopback), false)));
    EXPECT_TRUE(
        local.allowsRequest(step("http://127.0.0.1:8080/dir/vars.txt", as(loopback), false)));
    EXPECT_TRUE(local.allowsRequest(step("http://2130706433:8080/other", as(loopback), false)));
    EXPECT_FALSE(local.allowsRequest(
        step("http://127.0.0.1:8081/secret", as(addressOf("127.0.0.1", 8081)), false)));
    EXPECT_FALSE(local.allowsRequest(step("https://127.0.0.1:8080/secret", as(loopback), false)));

    ModuleReach rebinding("http://mods.example/m.swf");
    EXPECT_TRUE(
        rebinding.allowsModuleStep(step("http://mods.example/m.swf", as(publicPeer), false)));
    EXPECT_TRUE(
        rebinding.allowsRequest(step("http://mods.example/vars.txt", as(publicPeer), false)));
    EXPECT_FALSE(
        rebinding.allowsRequest(step("http://mods.example/vars.txt", as(loopback), false)));
    // A redirect of the module's own fetch is judged like any request.
    EXPECT_FALSE(rebinding.allowsModuleStep(
        step("http://10.0.0.1/m.swf", as(addressOf("10.0.0.1")), false)));

    // Where the origin lives is read off the connection that stands, not off a
    // failed attempt: a name whose first address is local and fails, then public.
    ModuleReach attempted("http://mods.example/m.swf");
    EXPECT_TRUE(
        attempted.allowsModuleStep(step("http://mods.example/m.swf", as(loopback), false, false)));
    EXPECT_TRUE(
        attempted.allowsModuleStep(step("http://mods.example/m.swf", as(publicPeer), false)));
    EXPECT_FALSE(
        attempted.allowsRequest(step("http://mods.example/vars.txt", as(loopback), false)));

    // Through a proxy the host as written decides.
    ModuleReach proxied("http://mods.example/m.swf");
    EXPECT_TRUE(proxied.allowsModuleStep(step("http://mods.example/m.swf", as(loopback), true)));
    EXPECT_TRUE(proxied.allowsRequest(step("http://data.example/v.txt", as(loopback), true)));
    EXPECT_FALSE(proxied.allowsRequest(step("http://0177.0.0.1/secret", as(loopback), true)));
    EXPECT_FALSE(proxied.allowsRequest(step("http://localhost/secret", as(loopback), true)));
}

// Real GETs guarded by a module's reach: the intranet is a loopback server,
// public hosts are names a loopback proxy answers.
class GuardedGet : public ::testing::Test {
protected:
    GuardedGet() {
        intranet_.onAnyGet([this](const httplib::Request& req, httplib::Response& res) {
            intranet_.record(req);
            res.set_content("secret", "text/plain");
        });
        internet_.onAnyGet([this](const httplib::Request& req, httplib::Response& res) {
            internet_.record(req);
            if (req.target.find("/to-intranet") != std::string::npos)
                res.set_redirect(intranet() + "/secret");
            else if (req.target.find("/to-localhost") != std::string::npos)
                res.set_redirect("http://localhost:" + std::to_string(intranet_.port()) +
                                 "/secret");
            else
                res.set_content("public data", "text/plain");
        });
    }
    std::string intranet() const { return intranet_.origin(); }
    std::string intranetPort() const { return std::to_string(intranet_.port()); }

    // GETs \p address as a request of the module at \p module.
    std::string moduleRequest(const std::string& module, const std::string& address) {
        ModuleReach reach(module);
        return platform::httpGet(address, shortLimits(), {}, [&](const platform::ConnectStep& s) {
            return reach.allowsRequest(s);
        });
    }

    LocalServer intranet_;
    LocalServer internet_;
};

TEST_F(GuardedGet, ThroughAProxyLocalHostsAreRefusedInEverySpelling) {
    const testsupport::ProxyThrough proxy(internet_);
    const std::string module = "http://evil.example/a.swf";
    EXPECT_EQ(moduleRequest(module, "http://data.example/v.txt"), "public data");
    const std::string port = intranetPort();
    for (const std::string host :
         {"127.0.0.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "x@127.0.0.1", "127.1",
          "localhost", "[::1]", "[::ffff:127.0.0.1]", "127.0.0.1.", "%31%32%37.0.0.1"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(moduleRequest(module, "http://" + host + ":" + port + "/secret"), "");
        EXPECT_EQ(moduleRequest(module, "http://" + host + ":0" + port + "/secret"), "");
    }
    EXPECT_EQ(moduleRequest(module, "http://evil.example/to-intranet"), "");
    EXPECT_EQ(moduleRequest(module, "http://evil.example/to-localhost"), "");
    for (const auto& target : internet_.targets())
        EXPECT_EQ(target.find("secret"), std::string::npos) << target;
    EXPECT_TRUE(intranet_.targets().empty());
}

TEST_F(GuardedGet, DirectConnectionsAreJudgedByTheAddressConnected) {
    const testsupport::ProxyThrough proxy(internet_);
    // Straight to the intranet, not through the proxy: the address connected decides,
    // whatever the name.
    const ScopedEnv direct("no_proxy", "127.0.0.1,localhost,2130706433");
    const std::string module = "http://evil.example/a.swf";
    EXPECT_EQ(moduleRequest(module, intranet() + "/secret"), "");
    EXPECT_EQ(moduleRequest(module, "http://localhost:" + intranetPort() + "/secret"), "");
    EXPECT_EQ(moduleRequest(module, "http://2130706433:" + intranetPort() + "/secret"), "");
    // A public server's redirect into the intranet.
    EXPECT_EQ(moduleRequest(module, "http://evil.example/to-intranet"), "");
    EXPECT_EQ(moduleRequest(module, "http://evil.example/to-localhost"), "");
    EXPECT_TRUE(intranet_.targets().empty());

    // A module the user chose on the intranet may read beside itself, and only there.
    const std::string local = intranet() + "/dir/m.swf";
    ModuleReach reach(local);
    const auto check = [&](const platform::ConnectStep& s) { return reach.allowsModuleStep(s); };
    EXPECT_EQ(platform::httpGet(local, shortLimits(), {}, check), "secret");
    EXPECT_EQ(
        platform::httpGet(intranet() + "/dir/vars.txt", shortLimits(), {},
                          [&](const platform::ConnectStep& s) { return reach.allowsRequest(s); }),
        "secret");
    EXPECT_EQ(intranet_.targets(), (std::vector<std::string>{"/dir/m.swf", "/dir/vars.txt"}));
}

} // namespace
