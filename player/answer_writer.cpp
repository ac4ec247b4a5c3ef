#include "player/answer_writer.h"

#include <cstdio>
#include <utility>

namespace player {

AnswerWriter::AnswerWriter(Sink write, bool keepAlive)
    : write_(std::move(write))
    , keepAlive_(keepAlive) {}

bool AnswerWriter::whole(const Answer& answer) {
    const bool withBody = !answer.headOnly && !bodiless(answer.status);
    return ok_ = ok_ && write_(responseHead(answer, keepAlive_) +
                               (withBody ? answer.body : std::string()));
}

bool AnswerWriter::begin(const Answer& head) {
    if (bodiless(head.status)) {
        left_ = 0; // nothing may follow
        return ok_ = ok_ && write_(responseHead(head, keepAlive_));
    }
    left_.reset();
    if (const auto announced = headerValue(head.headers, "Content-Length"))
        left_ = platform::contentLength(*announced);
    Answer shown = head;
    shown.headOnly = left_.has_value(); // its Content-Length goes out as it is
    // Kept until the first piece, to leave with it in one write.
    chunk_ = responseHead(shown, keepAlive_, !left_);
    return ok_;
}

bool AnswerWriter::piece(std::string_view bytes) {
    if (!ok_) return ok_;
    if (bytes.empty()) return flushHead();
    if (left_) {
        if (bytes.size() > *left_) { // more than announced: the head goes, no piece
            flushHead();
            return ok_ = false;
        }
        *left_ -= bytes.size();
        if (chunk_.empty()) return ok_ = write_(bytes);
        chunk_.append(bytes);
    } else {
        char size[24];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        chunk_.append(size, static_cast<std::size_t>(n));
        chunk_.append(bytes);
        chunk_.append("\r\n");
    }
    ok_ = write_(chunk_);
    chunk_.clear();
    return ok_;
}

bool AnswerWriter::end(bool whole) {
    if (!flushHead()) return false;
    // Cut short (or shorter than announced): no last chunk, and the connection
    // ends, so that the engine sees the answer fail rather than end.
    if (left_) return ok_ = ok_ && whole && *left_ == 0;
    return ok_ = ok_ && whole && write_("0\r\n\r\n");
}

bool AnswerWriter::flushHead() {
    if (!ok_ || chunk_.empty()) return ok_;
    ok_ = write_(chunk_);
    chunk_.clear();
    return ok_;
}

} // namespace player
