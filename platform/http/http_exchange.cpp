// One request and its answer through a partition, the answer as it comes.

#include "platform/http/http_exchange.h"

#include "platform/http/header_text.h"
#include "platform/http/partition.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {
namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct HeaderSink {
    HeaderList* headers;
    const HttpReceiver* receiver = nullptr;
    int status = 0;    ///< of the block being read
    bool told = false; ///< the receiver has the final head
    std::size_t bytes = 0;
};

// Whether the Content-Length values of \p headers (none, or the same length
// however often given) say one length, each a length. Where they do not, the
// answer's end is not known, and no proxy may pass it (RFC 9112 §6.3).
bool oneLength(const HeaderList& headers) {
    std::optional<std::size_t> said;
    for (const auto& [name, value] : headers) {
        if (!sameName(name, "Content-Length")) continue;
        std::string_view rest = value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::optional<std::size_t> length =
                contentLength(trimmedValue(rest.substr(0, comma)));
            if (!length || (said && *said != *length)) return false;
            said = length;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return true;
}

// Keeps the header lines of the last answer: a status line (a 100 Continue,
// the real one) starts them anew. The empty line that ends a final answer's
// head hands it to the receiver.
bool takeHeader(HeaderSink& sink, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        sink.headers->clear();
        sink.bytes = 0;
        const std::size_t space = line.find(' ');
        sink.status = space == std::string_view::npos
                          ? 0
                          : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return true;
    }
    if (line.empty()) {
        if (sink.status >= 200 && !sink.told) {
            sink.told = true;
            if (!oneLength(*sink.headers)) return false; // ends the transfer, its connection closed
            if (sink.receiver->head && !sink.receiver->head(sink.status, *sink.headers))
                return false;
        }
        return true;
    }
    sink.bytes += line.size();
    if (sink.bytes > kMaxHeaderBytes) return false; // ends the transfer
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return true;
    sink.headers->emplace_back(std::string(line.substr(0, colon)),
                               std::string(trimmedValue(line.substr(colon + 1))));
    return true;
}

} // namespace

bool isRequestMethod(std::string_view method) {
    return std::find(kRequestMethods.begin(), kRequestMethods.end(), method) !=
           kRequestMethods.end();
}

HttpResponse httpExchange(const HttpRequest& request, const HttpLimits& limits,
                          const HttpWait& wait, const Guard* guard) {
    std::string body;
    HttpReceiver keep;
    keep.body = [&body, &limits](std::string_view piece) {
        if (body.empty()) body.reserve(std::min<std::size_t>(limits.maxBodyBytes, 64 * 1024));
        body.append(piece);
        return true;
    };
    HttpResponse response = httpExchange(request, limits, wait, guard, keep);
    if (response.complete) response.body = std::move(body);
    return response;
}

HttpResponse httpExchange(const HttpRequest& request, const HttpLimits& limits,
                          const HttpWait& wait, const Guard* guard, const HttpReceiver& receiver,
                          Partition* partition) {
    HttpResponse response;
    if (!isRequestMethod(request.method)) return response;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                   curl_easy_cleanup);
    if (!easy) return response;
    CURL* h = easy.get();

    Slist headers;
    // curl_slist_append() returns the list's head: the first append makes it.
    const auto add = [&headers](const std::string& line) {
        curl_slist* head = curl_slist_append(headers.get(), line.c_str());
        if (head == nullptr) return false;
        if (!headers) headers.reset(head);
        return true;
    };
    bool hasType = false;
    for (const auto& [name, value] : request.headers) {
        hasType = hasType || sameName(name, "Content-Type");
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        if (!add(value.empty() ? name + ";" : name + ": " + value)) return response;
    }
    // No header of libcurl's own that a browser would not send.
    if (!add("Expect:") || (!hasType && !add("Content-Type:"))) return response;

    HeaderSink headerSink{&response.headers, &receiver};
    bool configured = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                      // A proxy's answer to the tunnel it opens is no answer of the server's.
                      curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    const BodyStream* upload = request.bodyStream ? &*request.bodyStream : nullptr;
    const std::size_t bodyLength = upload != nullptr ? upload->length : request.body.size();
    const bool withBody = request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH" ||
                          (bodyLength > 0 && request.method != "GET" && request.method != "HEAD");
    if (request.method == "HEAD") {
        configured = configured && curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (withBody) {
        configured = configured && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(bodyLength)) == CURLE_OK &&
                     (upload != nullptr ||
                      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK);
    }
    // Any other method is sent as it is, with the body set up above or none.
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
        configured = configured &&
                     curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    // Sent again by libcurl when a kept HTTP/1 connection turns out closed:
    // only what may be sent twice goes on one. (Over HTTP/2, which https
    // mostly speaks, a stream the server did not take is refused as such.)
    const bool idempotent = request.method == "GET" || request.method == "HEAD" ||
                            request.method == "PUT" || request.method == "DELETE" ||
                            request.method == "OPTIONS";
    if (partition != nullptr && !idempotent && request.url.starts_with("http:"))
        configured = configured && curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    if (!configured) return response;

    const BodyWriter none = [](std::string_view) { return true; };
    const detail::HeaderLine header = [&headerSink](std::string_view line) {
        return takeHeader(headerSink, line);
    };
    const BodyWriter& body = receiver.body ? receiver.body : none;
    response.complete =
        partition != nullptr
            ? detail::runTransfer(*partition, h, header, body, limits, wait, guard, upload)
            : detail::runTransfer(h, header, body, limits, wait, guard, upload);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (!response.complete || response.status < 100) {
        response = {};
    }
    return response;
}

} // namespace platform
