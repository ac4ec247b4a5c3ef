// Every switch the web engine starts with.

#include "platform/qt/engine_switches.h"

#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <iterator>
#include <unistd.h>

namespace platform {
namespace {

constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kProxySwitch[] = "--proxy-server=http://127.0.0.1:";

} // namespace

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QByteArray flags = "--lang=zh-CN --log-level=3";
    const QByteArray own = qgetenv(kFlagsVariable);
    if (!own.isEmpty()) flags += ' ' + own;
    qputenv(kFlagsVariable, flags);
}

void routeEngineThrough(int port) {
    qputenv(kFlagsVariable, withProxyOnly(qgetenv(kFlagsVariable), port));
}

QByteArray withProxyOnly(const QByteArray& flags, int port) {
    // Switches of ours that the user's may not undo, and theirs that would.
    static const QByteArray kOverridden[] = {"--proxy",
                                             "--no-proxy",
                                             "--host-rules",
                                             "--host-resolver-rules",
                                             "--winhttp-proxy",
                                             "--force-webrtc-ip-handling-policy",
                                             "--webrtc-ip-handling-policy",
                                             "--enable-quic",
                                             "--origin-to-force-quic-on",
                                             "--disable-quic",
                                             "--disable-site-isolation-trials",
                                             "--site-per-process",
                                             "--enable-blink-features=WebTransport"};
    // Lists of ours that the user's may add to: theirs first, then ours.
    struct List {
        QByteArray name;
        QByteArray value;
    };
    List lists[] = {
        {"--disable-blink-features=", "WebTransport"},
        // The engine keeps a renderer ready for the next page of the profile
        // that showed the last; here each page has a profile of its own, and
        // the one kept is never used.
        {"--disable-features=", "SpareRendererForSitePerProcess"},
    };
    QList<QByteArray> kept;
    for (const QByteArray& flag : flags.split(' ')) {
        const auto list = std::find_if(std::begin(lists), std::end(lists),
                                       [&flag](const List& l) { return flag.startsWith(l.name); });
        if (list != std::end(lists)) {
            list->value = flag.mid(list->name.size()) + ',' + list->value;
            continue;
        }
        if (flag.isEmpty() ||
            std::any_of(std::begin(kOverridden), std::end(kOverridden),
                        [&flag](const QByteArray& o) { return flag.startsWith(o); }))
            continue;
        kept << flag;
    }
    kept << kProxySwitch + QByteArray::number(port)
         << "--proxy-bypass-list=<-loopback>"
         // UDP never passes an HTTP proxy: WebRTC may use none but through it
         // (which is none at all), and no host address is gathered or announced.
         << "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"
         // QUIC and WebTransport speak UDP to the server itself. The switch
         // removes the WebTransport API from the Chromium of Qt 6.4; that of
         // Qt 6.8 ships the API without a switch, and there a session fails
         // before its first packet because a proxy is set: Chromium gives
         // WebTransport no way through a proxy.
         << "--disable-quic"
         // Each site in processes of its own, as a browser keeps them: a
         // frame of another site never shares its page's renderer (this
         // engine's default shares it).
         << "--site-per-process";
    for (const List& list : lists)
        kept << list.name + list.value;
    return kept.join(' ');
}

} // namespace platform
