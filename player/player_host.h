#pragma once

// The gateway hosted for the program's web view.

#include "player/gateway.h"

#include <filesystem>
#include <memory>
#include <string>

namespace player {

class GatewayServer;
class TlsIdentity;

/// Runs the gateway (gateway.h) for the web view: its port on 127.0.0.1, its
/// TLS identity and its per-run credential, serving the player page and the
/// Ruffle files in the folder it is given, and sending requests to the web
/// through the proxies the environment names, as the program's own do.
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
    /// The credential of the gateway's first show, before the view loads a page
    /// (each page it loads is a show with a credential of its own: Gateway::beginShow()).
    [[nodiscard]] const std::string& proxyUser() const { return user_; }
    [[nodiscard]] const std::string& proxyPassword() const { return password_; }
    /// The certificate the gateway shows inside tunnels, DER.
    [[nodiscard]] const std::string& certificateDer() const;

    Gateway& gateway() { return *gateway_; }

    /// Stops the gateway now (see ~PlayerHost()).
    void stop();

private:
    std::string user_ = kProxyUser;
    std::string password_;
    std::unique_ptr<TlsIdentity> tls_;
    std::unique_ptr<GatewayServer> server_;
    std::unique_ptr<Gateway> gateway_;
};

} // namespace player
