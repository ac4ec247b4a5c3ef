#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace player {
class Gateway;
class GatewayServer;
class TlsIdentity;
} // namespace player

namespace platform {

/// Runs the player's gateway (player/gateway.h) for the web view: its port on
/// 127.0.0.1, its TLS identity and its per-run credential, and the player page
/// with the Ruffle files it serves.
class PlayerHost {
public:
    /// \p ruffleDir holds ruffle.js and its files. The gateway listens on
    /// \p port of 127.0.0.1, or an ephemeral one for 0.
    explicit PlayerHost(std::filesystem::path ruffleDir, int port = 0);
    /// Stops the gateway: every request still open gives up at once.
    ~PlayerHost();
    PlayerHost(const PlayerHost&) = delete;
    PlayerHost& operator=(const PlayerHost&) = delete;

    /// Whether the gateway answers.
    [[nodiscard]] bool running() const;
    [[nodiscard]] int port() const;
    /// The credential the web engine answers the gateway's request for one with.
    [[nodiscard]] QString proxyUser() const { return QStringLiteral("swfscout"); }
    [[nodiscard]] QString proxyPassword() const { return password_; }
    /// The certificate the gateway shows inside tunnels, DER.
    [[nodiscard]] QByteArray certificateDer() const;

    player::Gateway& gateway() { return *gateway_; }

    /// Stops the gateway now (see ~PlayerHost()).
    void stop();

private:
    QString password_;
    std::unique_ptr<player::TlsIdentity> tls_;
    std::unique_ptr<player::GatewayServer> server_;
    std::unique_ptr<player::Gateway> gateway_;
};

/// \returns the folder of the Ruffle files shipped with the program, found
/// relative to the program's own folder (…/bin → …/share/swfscout/ruffle).
[[nodiscard]] std::filesystem::path shippedRuffleDir();

/// \returns the gateway's port named in the web engine's switches \p flags by
/// withGatewayProxy(), or 0. The engine reads its switches once, when it
/// starts: every later view of the process must find the gateway there.
[[nodiscard]] int gatewayPortIn(const QByteArray& flags);

/// \returns the web engine's switches \p flags with the gateway at \p port as
/// its only way out: any proxy or host-mapping switch of the user's is dropped,
/// loopback addresses go through the gateway too, and nothing speaks UDP
/// (WebRTC only through the proxy, no QUIC, no WebTransport).
[[nodiscard]] QByteArray withGatewayProxy(const QByteArray& flags, int port);

} // namespace platform
