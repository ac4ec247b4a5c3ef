// The headers that pass the gateway, each way.

#include "player/forwarding.h"

#include "platform/ascii.h"
#include "platform/http/header_text.h"
#include "platform/http/percent_encoding.h"

#include <algorithm>

namespace player {
namespace {

// Headers of one hop, or of the gateway's own, that go no further.
bool isHopHeader(std::string_view name) {
    for (const std::string_view hop :
         {"Connection", "Keep-Alive", "Proxy-Authorization", "Proxy-Authenticate",
          "Proxy-Connection", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Host",
          "Content-Length", "Expect", "Accept-Encoding", "Content-Encoding", "Alt-Svc",
          "Strict-Transport-Security"})
        if (sameName(name, hop)) return true;
    return false;
}

// What the player page's own address would tell a movie's server.
bool namesThePlayer(std::string_view name) {
    return sameName(name, "Origin") || sameName(name, "Referer") || sameName(name, "Cookie") ||
           platform::startsWithIgnoringCase(name, "Sec-Fetch-");
}

// CORS headers of the upstream server: its own rules for its own pages, not ours.
bool isUpstreamCors(std::string_view name) {
    return platform::startsWithIgnoringCase(name, "Access-Control-") ||
           sameName(name, "Timing-Allow-Origin") || sameName(name, "Set-Cookie") ||
           sameName(name, "Vary");
}

} // namespace

platform::HttpRequest upstreamRequest(const Request& request, bool module,
                                      std::string_view movieAddress) {
    platform::HttpRequest out;
    out.method = request.method;
    out.url = platform::wireAddress(request.target);
    out.body = request.body;
    out.bodyStream = request.bodyStream;
    for (const auto& [name, value] : request.headers) {
        if (isHopHeader(name) || (module && namesThePlayer(name))) continue;
        out.headers.emplace_back(name, value);
    }
    if (module) out.headers.emplace_back("Referer", std::string(movieAddress));
    return out;
}

Answer answerHead(int status, platform::HeaderList headers, bool module, bool headOnly,
                  std::string_view ownOrigin) {
    Answer answer;
    answer.status = status;
    answer.headOnly = headOnly;
    // The server's length holds only where the body comes as it is: the
    // length of an encoded body is none the engine could check, as the
    // encoding does not go on (libcurl decodes a GET's body).
    const bool encoded = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return sameName(header.first, "Content-Encoding") && !sameName(header.second, "identity");
    });
    if (const auto length = headerValue(headers, "Content-Length"); length && !encoded)
        answer.length = platform::contentLength(*length);
    std::string exposed;
    for (auto& [name, value] : headers) {
        if (isHopHeader(name) || (module && isUpstreamCors(name))) continue;
        if (module) exposed += (exposed.empty() ? "" : ", ") + name;
        answer.headers.emplace_back(std::move(name), std::move(value));
    }
    if (module) {
        answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(ownOrigin));
        answer.headers.emplace_back("Access-Control-Allow-Credentials", "true");
        answer.headers.emplace_back("Vary", "Origin");
        if (!exposed.empty()) answer.headers.emplace_back("Access-Control-Expose-Headers", exposed);
    }
    return answer;
}

Answer preflightAnswer(const Request& request, std::string_view ownOrigin) {
    Answer answer;
    answer.status = 204;
    answer.headers = {{"Access-Control-Allow-Origin", std::string(ownOrigin)},
                      {"Access-Control-Allow-Credentials", "true"},
                      {"Access-Control-Allow-Methods", "GET, HEAD, POST"},
                      {"Access-Control-Max-Age", "600"},
                      {"Vary", "Origin"}};
    if (const auto asked = headerValue(request.headers, "Access-Control-Request-Headers"))
        answer.headers.emplace_back("Access-Control-Allow-Headers",
                                    std::string(asked->substr(0, 8192)));
    return answer;
}

} // namespace player
