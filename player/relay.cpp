// An answer handed on to its connection as it arrives.

#include "player/relay.h"

namespace player {

Relay::Relay(Responder& to, bool judged, Decide handedOver, Head head, platform::HttpWait wait)
    : to_(to)
    , judged_(judged)
    , handedOver_(std::move(handedOver))
    , head_(std::move(head))
    , wait_(std::move(wait)) {}

platform::HttpReceiver Relay::receiver() {
    platform::HttpReceiver receiver;
    // The head is only remembered here; the responder gets it in take, once the first body bytes
    // have been judged.
    receiver.head = [this](int status, const platform::HeaderList& headers) {
        status_ = status;
        headers_ = headers;
        return wait_();
    };
    receiver.body = [this](std::string_view piece) { return take(piece); };
    return receiver;
}

bool Relay::take(std::string_view piece) {
    // Once the head has gone, each piece passes straight on, and the pace still checks wait_
    // first.
    if (begun_) return wait_() && to_.piece(piece);
    held_.append(piece);
    // A judged answer is held until kSignatureBytes (12) have come, so handedOver_ sees enough to
    // tell media from data.
    if (judged_ && held_.size() < kSignatureBytes) return wait_();
    if (judged_ && !handedOver_(status_, held_)) {
        // Returning false stops the upstream answer; the caller learns why from refused().
        refused_ = true;
        return false;
    }
    begun_ = true;
    // The held bytes follow the head, and are then cleared, so held() is empty once they are
    // handed on.
    if (!wait_() || !to_.begin(head_(status_, headers_))) return false;
    const bool sent = to_.piece(held_);
    held_ = {};
    return sent && wait_();
}

} // namespace player
