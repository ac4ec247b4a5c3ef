#pragma once

// A WebSocket's upgrade through the gateway: which request asks for one, and
// its exchange with the server on a connection of its own.

#include "platform/http/raw_connection.h"
#include "player/http_message.h"

#include <optional>
#include <string>

namespace player {

/// Whether \p request asks to become a WebSocket (a GET with `Upgrade: websocket`).
[[nodiscard]] bool isWebSocketUpgrade(const Request& request);

/// Sends the upgrade \p request (target absolute) on \p connection, as the
/// server is to see it (the headers of the gateway and of its hop left out,
/// but for those of the upgrade), and reads the server's answer within \p
/// limits.connectTimeout while \p wait holds. \returns that answer's head and
/// any bytes after it, where it switched protocols (101); nothing otherwise.
[[nodiscard]] std::optional<std::string> upgradeOn(platform::RawConnection& connection,
                                                   const Request& request,
                                                   const platform::HttpLimits& limits,
                                                   const platform::HttpWait& wait);

} // namespace player
