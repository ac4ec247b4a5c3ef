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
                                             "--enable-blink-features=WebTransport"};
    constexpr char kBlinkOff[] = "--disable-blink-features=";
    QByteArray blinkOff = "WebTransport"; // the user's list, and ours
    QList<QByteArray> kept;
    for (const QByteArray& flag : flags.split(' ')) {
        if (flag.startsWith(kBlinkOff)) {
            blinkOff = flag.mid(sizeof kBlinkOff - 1) + ",WebTransport";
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
         << "--disable-quic" << kBlinkOff + blinkOff;
    return kept.join(' ');
}

} // namespace platform
