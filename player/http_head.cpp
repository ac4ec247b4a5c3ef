// HTTP heads read as they arrive, each byte looked at once.

#include "player/http_head.h"

#include "platform/http/header_text.h"

#include <optional>

namespace player {
namespace {

using platform::isFieldText;
using platform::isToken;

// The next line of \p rest without its end; false when no line end is there.
bool takeLine(std::string_view& rest, std::string_view& line) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;
    line = rest.substr(0, lf);
    // Only a CR right before the LF is dropped, so a bare LF also ends a line and a CR elsewhere
    // stays in the line for the checks that follow.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest.remove_prefix(lf + 1);
    return true;
}

} // namespace

HeadResult readRequestHead(std::string_view bytes) {
    // Looking only at the first kMaxHeadBytes means a head ending past that limit is never found.
    std::string_view rest = bytes.substr(0, kMaxHeadBytes);
    std::string_view line;
    // Empty lines before a request line are allowed (RFC 9112 2.2).
    do {
        // NeedMore while fewer than kMaxHeadBytes bytes have come; once that many have come with
        // no line end, 431.
        if (!takeLine(rest, line))
            return bytes.size() >= kMaxHeadBytes ? HeadResult{BadRequest{431}} : NeedMore{};
    } while (line.empty());

    RequestHead head;
    const std::size_t sp1 = line.find(' ');
    // The version follows the last space and the target lies between the two, so "GET /a HTTP/1.1"
    // gives sp1 3, sp2 6 and target "/a"; a line with one space has sp2 equal to sp1 and is
    // refused.
    const std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return BadRequest{};
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || !isFieldText(target) ||
        target.find_first_of(" \t") != std::string_view::npos ||
        (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return BadRequest{};
    head.request.method = method;
    head.request.target = target;
    head.http10 = version == "HTTP/1.0";

    bool sawLength = false;
    for (;;) {
        if (!takeLine(rest, line))
            return bytes.size() >= kMaxHeadBytes ? HeadResult{BadRequest{431}} : NeedMore{};
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') return BadRequest{}; // folded
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return BadRequest{};
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = platform::trimmedValue(line.substr(colon + 1));
        if (!isToken(name) || !isFieldText(value)) return BadRequest{};
        // Refusing any Transfer-Encoding leaves Content-Length as the only source of a body's
        // length.
        if (sameName(name, "Transfer-Encoding")) return BadRequest{501};
        if (sameName(name, "Content-Length")) {
            const std::optional<std::size_t> length = platform::contentLength(value);
            // A repeated Content-Length must equal the one before. sawLength is needed because
            // bodyBytes starts at 0, which a first "0" would also match.
            if (!length || (sawLength && *length != head.bodyBytes)) return BadRequest{};
            if (*length > kMaxRequestBodyBytes) return BadRequest{413};
            head.bodyBytes = *length;
            sawLength = true;
        }
        head.request.headers.emplace_back(name, value);
    }
    // Offset just past the empty line, where the body begins: "GET / HTTP/1.1\r\n\r\n" gives 18.
    head.headBytes = static_cast<std::size_t>(rest.data() - bytes.data());
    return head;
}

bool HeadEnd::found(std::string_view bytes) {
    // Each call resumes at looked_, so \p bytes must begin with the same bytes as in earlier
    // calls.
    while (!found_ && looked_ < bytes.size()) {
        const std::size_t lf = bytes.find('\n', looked_);
        read_ += (lf == std::string_view::npos ? bytes.size() : lf + 1) - looked_;
        // Without a line end, lineStart_ keeps the unfinished line's start for the next call.
        if (lf == std::string_view::npos) {
            looked_ = bytes.size();
            break;
        }
        // An empty line (CRLF or a bare LF) ends the head, once a request line
        // has come; before one, it is skipped, as readRequestHead() does.
        const bool empty = lf == lineStart_ || (lf == lineStart_ + 1 && bytes[lineStart_] == '\r');
        // started_ is read before it is updated, so the request line itself never counts as the
        // end.
        found_ = empty && started_;
        started_ = started_ || !empty;
        lineStart_ = lf + 1;
        looked_ = lf + 1;
    }
    // Reaching the limit also returns true, so readRequestHead() then answers 431 or 400 instead
    // of waiting for more.
    return found_ || bytes.size() >= kMaxHeadBytes;
}

} // namespace player
