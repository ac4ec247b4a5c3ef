#pragma once

#include "player/http_head.h"
#include "player/relay.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace player {

/// Writes the gateway's answers to the engine as HTTP/1.1 frames them, to a
/// byte sink (a connection): an answer made at once with its length; one that
/// streams, with the server's Content-Length where it announced one, else in
/// chunks; a HEAD's, a 1xx's, a 204's and a 304's without a body. An answer
/// that brings more than it announced, or is cut short, leaves the connection
/// unfit for another answer (ok() false), so that it ends and the engine sees
/// the answer fail; the bytes never tell of an end that did not come. A
/// streamed answer's head leaves with its first piece, in one write.
class AnswerWriter final : public Responder {
public:
    /// \p write takes the next bytes, \returns false when the connection is gone.
    using Sink = std::function<bool(std::string_view)>;

    AnswerWriter(Sink write, bool keepAlive);

    bool whole(const Answer& answer) override;
    bool begin(const Answer& head) override;
    bool piece(std::string_view bytes) override;
    bool end(bool whole) override;

    /// Whether the connection may carry another answer.
    [[nodiscard]] bool ok() const { return ok_; }

private:
    // Writes a head begin() kept, if any. \returns ok().
    bool flushHead();

    Sink write_;
    bool keepAlive_;
    bool ok_ = true;
    std::optional<std::size_t> left_; ///< of an announced length, what is still to come
    std::string chunk_;               ///< what goes out next: a kept head, then a piece or chunk
};

} // namespace player
