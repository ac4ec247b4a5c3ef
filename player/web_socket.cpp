// A WebSocket's upgrade: recognised, and sent on a connection of its own.

#include "player/web_socket.h"

#include "platform/http/header_text.h"
#include "platform/http/percent_encoding.h"
#include "player/origin.h"

#include <chrono>

namespace player {
namespace {

using Clock = std::chrono::steady_clock;

// What a server's answer head may be at most.
constexpr std::size_t kMaxAnswerHead = 64 * 1024;

// Headers of the engine's hop, or of the gateway's own, that go no further.
bool staysHere(std::string_view name) {
    // Upgrade and Connection are left out because the head writes its own, Host is rebuilt from
    // the target, and Proxy-Authorization is the gateway's credential, not the server's.
    for (const std::string_view hop :
         {"Connection", "Keep-Alive", "Proxy-Authorization", "Proxy-Connection", "TE", "Trailer",
          "Transfer-Encoding", "Upgrade", "Host", "Content-Length", "Expect"})
        if (sameName(name, hop)) return true;
    return false;
}

} // namespace

bool isWebSocketUpgrade(const Request& request) {
    const auto upgrade = headerValue(request.headers, "Upgrade");
    // The method must be exactly "GET", while the Upgrade value is compared with sameName.
    return request.method == "GET" && upgrade && sameName(*upgrade, "websocket");
}

std::optional<std::string> upgradeOn(platform::RawConnection& connection, const Request& request,
                                     const platform::HttpLimits& limits,
                                     const platform::HttpWait& wait) {
    const std::optional<Origin> origin = originOf(request.target);
    if (!origin) return std::nullopt;
    const std::string address = platform::wireAddress(request.target);
    const std::size_t pathAt = address.find('/', address.find("://") + 3);
    const bool defaultPort = (origin->scheme == "http" && origin->port == 80) ||
                             (origin->scheme == "https" && origin->port == 443);
    std::string head = "GET " + (pathAt == std::string::npos ? "/" : address.substr(pathAt)) +
                       " HTTP/1.1\r\nHost: " + origin->host +
                       (defaultPort ? "" : ":" + std::to_string(origin->port)) +
                       "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n";
    // The remaining headers (the engine's WebSocket key, Origin, cookies) go on in the engine's
    // order, after the upgrade's own.
    for (const auto& [name, value] : request.headers)
        if (!staysHere(name)) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (!connection.sendAll(head, limits.connectTimeout)) return std::nullopt;

    std::string answer;
    // One deadline covers the whole head; each receive waits at most 50 ms, so both the deadline
    // and wait are checked often.
    const auto deadline = Clock::now() + limits.connectTimeout;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        // kMaxAnswerHead bounds what a server can make the gateway buffer before the blank line
        // ends the head.
        if (answer.size() > kMaxAnswerHead || Clock::now() > deadline || (wait && !wait()) ||
            !connection.receive(answer, std::chrono::milliseconds{50}))
            return std::nullopt;
    }
    // "HTTP/1.1 101 ..." and nothing else lets the bytes pass.
    if (!answer.starts_with("HTTP/1.1 101 ") && !answer.starts_with("HTTP/1.1 101\r"))
        return std::nullopt;
    // Bytes the server sent after the head stay in answer, so the caller can pass them on first.
    return answer;
}

} // namespace player
