// An answer framed in one function and written to a byte sink.

#include "player/answer_writer.h"

#include "platform/http/header_text.h"

#include <cstdio>
#include <utility>

namespace player {
namespace {

// Headers of framing, which only frameAnswer() writes.
bool isFramingHeader(std::string_view name) {
    return sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding") ||
           sameName(name, "Connection") || sameName(name, "Keep-Alive") ||
           sameName(name, "Proxy-Connection");
}

} // namespace

Framing frameAnswer(const Answer& answer, bool streamed, const Asker& asker) {
    Framing framing;
    framing.keepAlive = asker.keepAlive;
    std::string& head = framing.head;
    head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
           std::string(reasonPhrase(answer.status)) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        if (platform::isToken(name) && platform::isFieldText(value) && !isFramingHeader(name))
            head += name + ": " + value + "\r\n";

    if (asker.connect && answer.status >= 200 && answer.status < 300) {
        // The tunnel: what follows is the client's and its server's.
        head += "\r\n";
        return framing;
    }
    std::optional<std::uint64_t> announced;
    if (answer.status == 304) {
        announced = answer.length;
    } else if (bodiless(answer.status)) {
        // neither a length nor chunks
    } else if (answer.headOnly) {
        announced = answer.length;
        if (!announced && !answer.body.empty()) announced = answer.body.size();
    } else if (!streamed) {
        framing.body = BodyFrame::Length;
        framing.length = answer.body.size();
        announced = framing.length;
    } else if (answer.length) {
        framing.body = BodyFrame::Length;
        framing.length = *answer.length;
        announced = framing.length;
    } else if (asker.chunks) {
        framing.body = BodyFrame::Chunks;
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        framing.body = BodyFrame::UntilClose;
        framing.keepAlive = false;
    }
    if (announced) head += "Content-Length: " + std::to_string(*announced) + "\r\n";
    head += framing.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return framing;
}

AnswerWriter::AnswerWriter(Sink write, Asker asker)
    : write_(std::move(write))
    , asker_(asker) {}

bool AnswerWriter::whole(const Answer& answer) {
    Framing framing = frameAnswer(answer, false, asker_);
    keepAlive_ = keepAlive_ && framing.keepAlive;
    if (framing.body == BodyFrame::Length) framing.head += answer.body;
    return ok_ = ok_ && write_(framing.head);
}

bool AnswerWriter::begin(const Answer& head) {
    Framing framing = frameAnswer(head, true, asker_);
    keepAlive_ = keepAlive_ && framing.keepAlive;
    frame_ = framing.body;
    left_ = framing.length;
    chunk_ = std::move(framing.head);
    // With a body to come, the head is kept until its first piece, to leave
    // with it in one write.
    return frame_ == BodyFrame::None ? flushHead() : ok_;
}

bool AnswerWriter::piece(std::string_view bytes) {
    if (!ok_) return ok_;
    if (bytes.empty()) return flushHead();
    switch (frame_) {
    case BodyFrame::None:
    case BodyFrame::Length:
        if (bytes.size() > left_) { // more than the frame holds: the head goes, no piece
            flushHead();
            return ok_ = false;
        }
        left_ -= bytes.size();
        chunk_.append(bytes);
        break;
    case BodyFrame::Chunks: {
        char size[24];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        chunk_.append(size, static_cast<std::size_t>(n));
        chunk_.append(bytes);
        chunk_.append("\r\n");
        break;
    }
    case BodyFrame::UntilClose:
        chunk_.append(bytes);
        break;
    }
    ok_ = write_(chunk_);
    chunk_.clear();
    return ok_;
}

bool AnswerWriter::end(bool whole) {
    if (!flushHead()) return false;
    // Cut short (or shorter than its length): no last chunk, and the connection
    // ends, so that the engine sees the answer fail rather than end.
    switch (frame_) {
    case BodyFrame::None:
    case BodyFrame::Length:
        return ok_ = whole && left_ == 0;
    case BodyFrame::Chunks:
        return ok_ = whole && write_("0\r\n\r\n");
    case BodyFrame::UntilClose:
        return ok_ = whole; // the connection's end is the body's
    }
    return ok_ = false;
}

bool AnswerWriter::flushHead() {
    if (!ok_ || chunk_.empty()) return ok_;
    ok_ = write_(chunk_);
    chunk_.clear();
    return ok_;
}

} // namespace player
