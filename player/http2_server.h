#pragma once

// One tunnel's HTTP/2, as the gateway speaks it to the web engine: each stream
// a request, answered on a thread of its own, bodies paced both ways.

#include "player/http_message.h"
#include "player/relay.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace player {

class Stream;

/// Answers one stream's request, on that stream's own thread: \p request has
/// its method, its path as target, its headers (Host from :authority) and its
/// body (streaming where its length is announced); the answer goes to \p to.
using StreamHandler = std::function<void(Request& request, Responder& to)>;

/// Streams the engine may have open at once on one connection; more are refused.
inline constexpr std::uint32_t kMaxStreams = 100;
/// Streams answered at once on all connections of a server: a stream over it
/// is refused unprocessed (REFUSED_STREAM), which the engine sends again.
inline constexpr int kMaxAnswering = 256;

/// Speaks HTTP/2 on \p stream, whose TLS chose "h2", until the engine ends the
/// connection, none of its streams is open for Http1Server::kIdle, or \p
/// stopping. Every stream's request goes to \p handle in a thread of its own,
/// at most kMaxStreams at once, so that one slow answer holds no other. A
/// request body streams to its reader as it comes, the engine sending no more
/// than a little ahead of it (HTTP/2's flow control); an answer streams to the
/// engine as it is made, its maker waiting while the engine is behind. A body
/// over kMaxRequestBodyBytes, a head over kMaxHeadBytes and a request for
/// another authority than \p authority (the tunnel's) are refused. \p answering
/// counts the streams being answered on every connection of the server
/// (kMaxAnswering). Every stream's thread has ended when it returns.
void serveHttp2(Stream& stream, std::string_view authority, const StreamHandler& handle,
                std::atomic<int>& answering, const std::atomic<bool>& stopping);

} // namespace player
