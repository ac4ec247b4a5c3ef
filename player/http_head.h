#pragma once

// HTTP heads read as they arrive.

#include "player/http_message.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace player {

/// How much of a request the gateway reads at most: its head (a request line
/// may hold an address of up to 2 MiB, the most the web engine sends) and its body.
inline constexpr std::size_t kMaxHeadBytes = (std::size_t{2} << 20) + 64 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = std::size_t{8} << 20;

/// A request head read whole: its method, target and headers, how long its
/// body is, and where the head ends in the bytes read.
struct RequestHead {
    Request request; ///< without its body
    std::size_t bodyBytes = 0;
    std::size_t headBytes = 0;
    bool http10 = false; ///< an HTTP/1.0 request: its connection ends unless it asks otherwise
};

/// The head is not all there yet: read more.
struct NeedMore {};

/// The bytes are no request the gateway serves: answer \p status and close.
struct BadRequest {
    int status = 400;
};

using HeadResult = std::variant<RequestHead, NeedMore, BadRequest>;

/// Reads an HTTP/1.1 request head from the start of \p bytes. Lines end in
/// CRLF (a bare LF is taken too); folded header lines, a body sent in chunks,
/// a head over kMaxHeadBytes, a body over kMaxRequestBodyBytes and bytes no
/// header may hold are refused.
[[nodiscard]] HeadResult readRequestHead(std::string_view bytes);

/// Finds where a request head ends in bytes that arrive a piece at a time,
/// looking at each byte once: each look resumes where the one before stopped,
/// so that a head sent a byte at a time costs what it costs whole.
class HeadEnd {
public:
    /// Whether \p bytes (those of the looks before, and what came since) hold
    /// a whole head, or as much as a head may be: readRequestHead() then has
    /// its answer.
    [[nodiscard]] bool found(std::string_view bytes);
    /// How many bytes it has read so far, all looks together: each byte once,
    /// however the head arrives (a head in many pieces costs no more).
    [[nodiscard]] std::size_t read() const { return read_; }

private:
    std::size_t read_ = 0;
    std::size_t looked_ = 0;    ///< bytes looked at so far
    std::size_t lineStart_ = 0; ///< where the line being read began
    bool started_ = false;      ///< a line that is not empty has ended: the request line
    bool found_ = false;
};

} // namespace player
