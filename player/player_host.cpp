// The gateway hosted: its sockets, identity, credential and way to the web.

#include "player/player_host.h"

#include "player/gateway.h"
#include "player/gateway_server.h"
#include "player/player_page.h"
#include "player/random_token.h"
#include "player/tls_identity.h"
#include "player/web_upstream.h"

namespace player {

PlayerHost::PlayerHost(std::filesystem::path ruffleDir, int port)
    : password_(randomToken())
    , tls_(std::make_unique<TlsIdentity>())
    , server_(std::make_unique<GatewayServer>(port)) {
    GatewaySetup setup;
    setup.origin = kPlayerOrigin;
    setup.ownPort = server_->port();
    // The first show's credential, the same one that proxyUser() and proxyPassword() hand out.
    setup.credential = basicCredential(user_, password_);
    setup.playerFiles = playerFiles();
    setup.ruffleDir = std::move(ruffleDir);
    WebUpstream way = webUpstream();
    setup.upstream = std::move(way.upstream);
    setup.showsEndedBefore = std::move(way.showsEndedBefore);
    setup.connect = std::move(way.connect);
    gateway_ = std::make_unique<Gateway>(std::move(setup));
    // Serving starts only once the gateway exists, so no request arrives before there is a gateway
    // to route it.
    server_->serve(*gateway_, *tls_);
}

PlayerHost::~PlayerHost() {
    // Stop runs before any member is destroyed; gateway_ is destroyed first, after the server has
    // already shut its connections.
    stop();
}

void PlayerHost::stop() {
    // Gateway first: open upstream requests give up, so the server's shutdown need not wait on
    // them.
    gateway_->stop(); // requests on their way upstream give up
    server_->stop();  // and every connection is shut
}

bool PlayerHost::running() const {
    return server_->listening();
}

int PlayerHost::port() const {
    return server_->port();
}

const std::string& PlayerHost::certificateDer() const {
    return tls_->certificateDer();
}

} // namespace player
