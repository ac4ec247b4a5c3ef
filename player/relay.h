#pragma once

// Where the gateway's answer to one request goes, as it is made.

#include "platform/http/http_exchange.h"
#include "player/http_message.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace player {

/// Where the gateway's answer to one request goes, as it is made: whole, or
/// its head and then its body piece by piece as it arrives from upstream.
/// Each call \returns false when the answer can go no further (the engine is
/// gone); the gateway then abandons it.
class Responder {
public:
    virtual ~Responder() = default;
    /// An answer made at once.
    virtual bool whole(const Answer& answer) = 0;
    /// The head of an answer whose body follows (\p head has none of its own;
    /// its length, where known, is the body's, as the server announced it).
    virtual bool begin(const Answer& head) = 0;
    /// The next piece of that body.
    virtual bool piece(std::string_view bytes) = 0;
    /// Its end: \p whole, or cut short (the engine must then see it fail).
    virtual bool end(bool whole) = 0;
    /// Whether the engine still waits for it: an HTTP/2 stream it cancelled
    /// does not, and its request upstream is let go at once. Any thread asks.
    virtual bool wanted() { return true; }
};

/// How many of an answer's first bytes tell media from data.
inline constexpr std::size_t kSignatureBytes = 12;

/// Hands an upstream answer on to a responder as it arrives: its head once its
/// first bytes decide whether it is handed over at all (only where it is
/// judged: another origin's answer to a movie), then each piece as it comes,
/// at the pace the responder takes them. What it could not hand on stays for
/// the caller.
class Relay {
public:
    /// Whether an answer of \p status starting with \p firstBytes is handed over.
    using Decide = std::function<bool(int status, std::string_view firstBytes)>;
    /// The head the responder gets for the upstream's \p status and \p headers.
    using Head = std::function<Answer(int status, const platform::HeaderList& headers)>;

    Relay(Responder& to, bool judged, Decide handedOver, Head head, platform::HttpWait wait);

    /// What receives the upstream answer.
    [[nodiscard]] platform::HttpReceiver receiver();

    /// Whether the answer's head went to the responder.
    [[nodiscard]] bool begun() const { return begun_; }
    /// Whether its first bytes decided that it is not handed over.
    [[nodiscard]] bool refused() const { return refused_; }
    /// The first bytes, while they have not been handed on.
    [[nodiscard]] std::string& held() { return held_; }

private:
    bool take(std::string_view piece);

    Responder& to_;
    bool judged_;
    Decide handedOver_;
    Head head_;
    platform::HttpWait wait_;
    int status_ = 0;
    platform::HeaderList headers_;
    std::string held_;
    bool begun_ = false;
    bool refused_ = false;
};

} // namespace player
