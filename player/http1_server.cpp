// One gateway connection's HTTP/1.1, bytes in and the next step out.

#include "player/http1_server.h"

#include "platform/http/header_text.h"

#include <algorithm>

namespace player {
namespace {

// Whether a Connection (or Proxy-Connection) header of \p headers lists \p option.
bool asksFor(const HeaderList& headers, std::string_view option) {
    // Only Connection and Proxy-Connection headers are looked at; each value is split at commas
    // and every trimmed item is compared, so "Connection: Upgrade, close" lists both "Upgrade" and
    // "close".
    for (const auto& [name, value] : headers) {
        if (!sameName(name, "Connection") && !sameName(name, "Proxy-Connection")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = platform::trimmedValue(rest.substr(0, comma));
            // After the last comma the rest becomes empty, which ends the loop.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            if (sameName(item, option)) return true;
        }
    }
    return false;
}

} // namespace

// A new connection's head time runs from its start, so a peer that sends nothing is dropped after
// kHeadTime, not kIdle.
Http1Server::Http1Server(Clock::time_point now)
    : headStarted_(true)
    , deadline_(now + kHeadTime) {}

void Http1Server::received(std::string_view bytes, Clock::time_point now) {
    if (state_ == State::Closed || bytes.empty()) return;
    // After an answer the wait for the next request is kIdle; its first byte restarts the clock as
    // kHeadTime for the head.
    if (state_ == State::Head && !headStarted_) {
        headStarted_ = true;
        deadline_ = now + kHeadTime;
    }
    // Each arrival while a body is still owed moves the deadline kIdle on, so every piece must
    // come within the idle time of the one before.
    if (state_ == State::Answer && bodyLeft_ > 0) deadline_ = now + kIdle;
    buffer_.append(bytes);
}

Http1Server::Next Http1Server::next(Clock::time_point now) {
    switch (state_) {
    case State::Head:
        // The buffer is parsed only once the end of a head has been found in it.
        if (end_.found(buffer_)) {
            HeadResult result = readRequestHead(buffer_);
            if (auto* head = std::get_if<RequestHead>(&result)) {
                head_ = std::move(*head);
                // HTTP/1.0 stays open only if it asks for keep-alive and not close; HTTP/1.1 stays
                // open unless it asks for close.
                keepAlive_ = head_.http10 ? asksFor(head_.request.headers, "keep-alive") &&
                                                !asksFor(head_.request.headers, "close")
                                          : !asksFor(head_.request.headers, "close");
                state_ = State::Route;
                return Next::Route;
            }
            if (const auto* bad = std::get_if<BadRequest>(&result)) {
                head_ = {};
                refuse(plainAnswer(bad->status, "bad request"));
                return Next::Refuse;
            }
        }
        break;
    case State::Route:
        return Next::Route;
    case State::Answer:
        return Next::Answer;
    case State::Tunnel:
        return Next::Tunnel;
    case State::Refuse:
        return Next::Refuse;
    case State::Closed:
        return Next::Close;
    }
    // With no whole head yet, reading goes on until the deadline; after that the connection is
    // Closed and every later call returns Close.
    if (now < deadline_) return Next::Read;
    state_ = State::Closed;
    return Next::Close;
}

Asker Http1Server::asker() const {
    // A refusal never keeps the connection; chunks are offered only to HTTP/1.1.
    return {keepAlive_ && state_ != State::Refuse, !head_.http10,
            head_.request.method == "CONNECT"};
}

void Http1Server::admit(Clock::time_point now) {
    if (state_ != State::Route) return;
    // Any bytes past the head stay buffered: the start of the body, and possibly the next request.
    buffer_.erase(0, head_.headBytes);
    bodyLeft_ = head_.bodyBytes;
    state_ = State::Answer;
    deadline_ = now + kIdle;
}

std::string Http1Server::takeBody(std::size_t max) {
    if (state_ != State::Answer) return {};
    // With max 4096, 1000 bytes of body left and 3000 bytes buffered, 1000 are taken and the other
    // 2000, the next request's, stay.
    const std::size_t n = std::min({max, bodyLeft_, buffer_.size()});
    std::string piece = buffer_.substr(0, n);
    buffer_.erase(0, n);
    bodyLeft_ -= n;
    return piece;
}

void Http1Server::refuse(Answer answer) {
    refusal_ = std::move(answer);
    keepAlive_ = false;
    state_ = State::Refuse;
}

void Http1Server::tunnel() {
    if (state_ != State::Route) return;
    // What the client sends once the tunnel is open is TLS; a byte before its
    // answer is no client of ours.
    if (head_.bodyBytes > 0 || buffer_.size() > head_.headBytes) {
        refuse(plainAnswer(400, "bad request"));
        return;
    }
    buffer_.clear();
    state_ = State::Tunnel;
}

void Http1Server::tunnelOpen(Clock::time_point now) {
    if (state_ != State::Tunnel) return;
    head_ = {};
    keepAlive_ = true;
    awaitRequest(now);
}

void Http1Server::answered(bool reusable, Clock::time_point now) {
    if (state_ != State::Answer) return;
    // A body not wholly taken would be misread as the next head, so the connection ends.
    if (!reusable || !keepAlive_ || bodyLeft_ > 0) {
        state_ = State::Closed;
        return;
    }
    awaitRequest(now);
}

void Http1Server::awaitRequest(Clock::time_point now) {
    state_ = State::Head;
    end_ = {};
    // Bytes of the next request may be here already (sent before this answer).
    headStarted_ = !buffer_.empty();
    deadline_ = now + (headStarted_ ? Clock::duration{kHeadTime} : Clock::duration{kIdle});
}

} // namespace player
