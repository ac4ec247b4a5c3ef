/*
 * Builds and runs the loopback gateway that the web view's traffic passes through, and rewrites
 * the web engine's switches so that it must. The constructor makes a random password, a TLS
 * identity and a server on the given port. It folds the Basic credential, the server's origin, the
 * bundled player page and the Ruffle folder into a GatewaySetup, and only then hands the gateway
 * and identity to the server. gatewayPortIn() reads back the port that withGatewayProxy() writes
 * into the switches.
 */
#include "platform/qt/player_host.h"

#include "player/gateway.h"
#include "player/gateway_server.h"
#include "player/random_token.h"
#include "player/tls_identity.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <algorithm>
#include <iterator>

namespace platform {
namespace {

// An unreadable resource gives an empty page, not an error.
std::string playerPage() {
    QFile page(QStringLiteral(":/swfscout/player.html"));
    return page.open(QIODevice::ReadOnly) ? page.readAll().toStdString() : std::string{};
}

} // namespace

PlayerHost::PlayerHost(std::filesystem::path ruffleDir, int port)
    : password_(QString::fromStdString(player::randomToken()))
    , tls_(std::make_unique<player::TlsIdentity>())
    , server_(std::make_unique<player::GatewayServer>(port)) {
    // Base64 of "user:password" in Latin-1, as HTTP Basic authentication expects: user swfscout
    // with password p gives c3dmc2NvdXQ6cA==.
    const QByteArray credential =
        (proxyUser() + QLatin1Char(':') + password_).toLatin1().toBase64();
    player::GatewaySetup setup;
    setup.origin = server_->origin();
    setup.credential = "Basic " + credential.toStdString();
    setup.playerPage = playerPage();
    setup.ruffleDir = std::move(ruffleDir);
    gateway_ = std::make_unique<player::Gateway>(std::move(setup));
    // The server starts only after gateway_ exists, since it is handed a reference to it.
    server_->serve(*gateway_, *tls_);
}

// Members are destroyed in reverse order, gateway_ before server_, so both are stopped explicitly
// first.
PlayerHost::~PlayerHost() {
    stop();
}

void PlayerHost::stop() {
    gateway_->stop(); // requests on their way upstream give up
    server_->stop();  // and every connection is shut
}

bool PlayerHost::running() const {
    return server_->listening();
}

int PlayerHost::port() const {
    return server_->port();
}

// The DER bytes are copied with their explicit length, so zero bytes inside the certificate are
// kept.
QByteArray PlayerHost::certificateDer() const {
    const std::string& der = tls_->certificateDer();
    return QByteArray(der.data(), static_cast<qsizetype>(der.size()));
}

// The executable's folder's parent is the base: /opt/x/bin/app gives /opt/x/share/swfscout/ruffle.
std::filesystem::path shippedRuffleDir() {
    const std::filesystem::path appDir = QCoreApplication::applicationDirPath().toStdString();
    return appDir.parent_path() / "share" / "swfscout" / "ruffle";
}

namespace {
constexpr char kProxySwitch[] = "--proxy-server=http://127.0.0.1:";
} // namespace

int gatewayPortIn(const QByteArray& flags) {
    for (const QByteArray& flag : flags.split(' '))
        if (flag.startsWith(kProxySwitch)) return flag.mid(sizeof kProxySwitch - 1).toInt();
    return 0;
}

QByteArray withGatewayProxy(const QByteArray& flags, int port) {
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
        // The user's disabled features are kept, with WebTransport appended, in the one switch
        // added at the end. "--disable-blink-features=Foo" becomes "Foo,WebTransport". If several
        // are given, the last one wins.
        if (flag.startsWith(kBlinkOff)) {
            blinkOff = flag.mid(sizeof kBlinkOff - 1) + ",WebTransport";
            continue;
        }
        // Empty pieces from doubled spaces are dropped. The "--proxy" prefix also catches the
        // user's "--proxy-server=" and "--proxy-bypass-list=", so none of them survives.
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
         // QUIC and WebTransport speak UDP to the server itself.
         << "--disable-quic" << kBlinkOff + blinkOff;
    return kept.join(' ');
}

} // namespace platform
