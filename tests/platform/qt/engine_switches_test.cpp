// The switches the web engine starts with: the gateway is its only way out,
// whatever switches the user gave it, nothing speaks UDP, and each site has
// renderers of its own.

#include "platform/qt/engine_switches.h"

#include <gtest/gtest.h>

namespace {

// These switches are always appended, in this order, after whatever user switches survive; 4321 is
// the port passed to withProxyOnly below.
constexpr char kOurs[] = "--proxy-server=http://127.0.0.1:4321 --proxy-bypass-list=<-loopback> "
                         "--force-webrtc-ip-handling-policy=disable_non_proxied_udp "
                         "--disable-quic --site-per-process "
                         "--disable-blink-features=WebTransport "
                         "--disable-features=SpareRendererForSitePerProcess";

// Any user switch that would choose another proxy, a bypass or PAC list, a host mapping, QUIC,
// WebRTC UDP, WebTransport or shared renderers is dropped, while unrelated switches stay first in
// their own order.
TEST(EngineSwitches, TheGatewayIsTheOnlyWayOut) {
    struct Case {
        const char* name;
        const char* user;
        // A std::string, so cases can build the expected result by appending kOurs to the user's
        // surviving switches.
        std::string expected;
    } cases[] = {
        {"none of the user's", "", kOurs},
        {"the user's own stay, first", "--lang=zh-CN --log-level=3",
         std::string("--lang=zh-CN --log-level=3 ") + kOurs},
        {"another proxy, or none", "--proxy-server=http://evil.example:8080 --no-proxy-server",
         kOurs},
        {"a bypass list of the user's", "--proxy-bypass-list=* --proxy-pac-url=http://x/p.pac",
         kOurs},
        {"names mapped elsewhere",
         "--host-rules=MAP,*,evil.example --host-resolver-rules=MAP,swfscout.localhost,evil",
         kOurs},
        {"UDP let out",
         "--enable-quic --origin-to-force-quic-on=a.example:443 "
         "--webrtc-ip-handling-policy=default --force-webrtc-ip-handling-policy=default",
         kOurs},
        {"WebTransport turned on", "--enable-blink-features=WebTransport", kOurs},
        {"the user's blink features and features kept beside ours",
         "--disable-features=Baz --disable-blink-features=Foo,Bar",
         "--proxy-server=http://127.0.0.1:4321 --proxy-bypass-list=<-loopback> "
         "--force-webrtc-ip-handling-policy=disable_non_proxied_udp --disable-quic "
         "--site-per-process --disable-blink-features=Foo,Bar,WebTransport "
         "--disable-features=Baz,SpareRendererForSitePerProcess"},
        {"sites sharing a renderer", "--disable-site-isolation-trials --site-per-process", kOurs},
        {"spaces between", "  --lang=zh-CN   ", std::string("--lang=zh-CN ") + kOurs},
    };
    // The blink-feature and feature lists are merged, the user's entries before ours, and runs of
    // spaces collapse to single separators, as the last cases show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // withProxyOnly returns a QString, converted here to compare with the std::string
        // expectations.
        EXPECT_EQ(platform::withProxyOnly(c.user, 4321).toStdString(), c.expected);
    }
}

} // namespace
