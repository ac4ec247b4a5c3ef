// Fuzzes the gateway's answer writer, which frames for the web engine what
// hostile servers send. The fuzzer's bytes make an answer (a status, headers,
// a body, for a HEAD or not, its length known or not), who asks for it (a
// connection to keep or not, a client of chunks or not, a CONNECT or not) and
// how it is written: whole, or its head, then pieces, then an end that is
// whole or cut short. What the writer wrote is read back as an HTTP/1.1 client
// reads an answer (RFC 9112 6.3), and must be that answer: its status, its
// headers that are header text, its body framed once; a connection kept only
// where asked and where the frame ended exactly at the last byte written; and
// never a whole body where the answer was cut short or brought more than its
// head announced. libcurl, the client the program trusts with every answer it
// reads and written by other hands, reads the same bytes from a socket: where
// it reads a head, it must read that head, where it reads the answer whole,
// that body, and it must never read whole what was cut short. Any difference
// aborts.

#include "platform/http/header_text.h"
#include "player/answer_writer.h"
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <curl/curl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// An answer as a client reads it from the bytes of a connection.
struct ReadBack {
    int status = 0;
    platform::HeaderList headers;
    std::string body;
    bool complete = false; // its frame ended
    std::size_t used = 0;  // bytes of it
};

std::optional<std::string_view> line(std::string_view bytes, std::size_t& at) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = bytes.substr(at, end - at);
    at = end + 2;
    return text;
}

// Reads the answer at the start of \p bytes; \p toHead: the answer to a HEAD,
// \p toConnect: to a CONNECT. Nothing when its head is not HTTP/1.1 as the
// writer must write it.
std::optional<ReadBack> readBack(std::string_view bytes, bool toHead, bool toConnect) {
    ReadBack answer;
    std::size_t at = 0;
    const auto status = line(bytes, at);
    if (!status || !status->starts_with("HTTP/1.1 ") || status->size() < 13 || (*status)[12] != ' ')
        return std::nullopt;
    answer.status = std::atoi(std::string(status->substr(9, 3)).c_str());
    for (;;) {
        const auto field = line(bytes, at);
        if (!field) return std::nullopt;
        if (field->empty()) break;
        const std::size_t colon = field->find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        answer.headers.emplace_back(std::string(field->substr(0, colon)),
                                    std::string(platform::trimmedValue(field->substr(colon + 1))));
    }
    std::vector<std::string_view> lengths, codings, connection;
    for (const auto& [name, value] : answer.headers) {
        if (platform::sameName(name, "Content-Length")) lengths.push_back(value);
        if (platform::sameName(name, "Transfer-Encoding")) codings.push_back(value);
        if (platform::sameName(name, "Connection")) connection.push_back(value);
    }
    if (toConnect && answer.status / 100 == 2) {
        // A tunnel: nothing of framing, what follows is the tunnel's.
        if (!lengths.empty() || !codings.empty() || !connection.empty()) return std::nullopt;
        answer.complete = true;
    } else if (connection.size() != 1 ||
               (connection[0] != "keep-alive" && connection[0] != "close")) {
        return std::nullopt;
    } else if (toHead || player::bodiless(answer.status)) {
        answer.complete = true;
    } else if (!codings.empty()) {
        // Chunked, and nothing else may frame it.
        if (codings.size() != 1 || codings[0] != "chunked" || !lengths.empty()) return std::nullopt;
        for (;;) {
            const auto size = line(bytes, at);
            if (!size) break;
            const std::size_t n = std::stoul(std::string(*size), nullptr, 16);
            if (n == 0) {
                answer.complete = bytes.substr(at, 2) == "\r\n";
                if (answer.complete) at += 2;
                break;
            }
            if (bytes.size() < at + n + 2) {
                answer.body += bytes.substr(at, n);
                at = bytes.size();
                break;
            }
            check(bytes.substr(at + n, 2) == "\r\n");
            answer.body += bytes.substr(at, n);
            at += n + 2;
        }
    } else if (lengths.empty()) {
        // To the connection's end, which must then come: an HTTP/1.0 client's.
        if (connection[0] != "close") return std::nullopt;
        answer.body = bytes.substr(at);
        answer.complete = true;
        at = bytes.size();
    } else {
        if (lengths.size() != 1) return std::nullopt;
        const auto n = platform::contentLength(lengths[0]);
        if (!n) return std::nullopt;
        answer.body = bytes.substr(at, *n);
        answer.complete = bytes.size() - at >= *n;
        at += answer.body.size();
    }
    answer.used = at;
    return answer;
}

// Whether \p name frames the answer: the writer's to say, whatever it was given.
bool isFraming(std::string_view name) {
    for (const std::string_view framing :
         {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Proxy-Connection"})
        if (platform::sameName(name, framing)) return true;
    return false;
}

// \p headers without those that frame the answer.
platform::HeaderList withoutFraming(const platform::HeaderList& headers) {
    platform::HeaderList kept;
    for (const auto& [name, value] : headers)
        if (!isFraming(name)) kept.emplace_back(name, value);
    return kept;
}

// The headers of \p given that a client must read back: those that are header
// text, their values as a client reads them, but for the framing ones.
platform::HeaderList shown(const platform::HeaderList& given) {
    platform::HeaderList text;
    for (const auto& [name, value] : given)
        if (platform::isToken(name) && platform::isFieldText(value))
            text.emplace_back(name, std::string(platform::trimmedValue(value)));
    return withoutFraming(text);
}

// An answer as libcurl reads it from a connection that brings \p bytes and
// then ends; \p head: as the answer to a HEAD.
struct CurlRead {
    CURLcode code = CURLE_OK;
    long status = 0;
    platform::HeaderList headers;
    std::string body;
};

// A listening socket on loopback, where libcurl connects for each answer.
int listener() {
    static int port = 0;
    static const int fd = testsupport::listenOnLoopback(port);
    return fd;
}

// Answers the one request of the next connection with \p bytes, and ends it.
void answerOnce(std::string_view bytes) {
    const int fd = ::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    check(fd >= 0);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    } // until libcurl is done with it
    ::close(fd);
}

std::size_t keepBody(char* data, std::size_t, std::size_t n, void* to) {
    static_cast<CurlRead*>(to)->body.append(data, n);
    return n;
}

std::size_t keepHeader(char* data, std::size_t, std::size_t n, void* to) {
    std::string_view field(data, n);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
        while (field.ends_with('\n') || field.ends_with('\r'))
            field.remove_suffix(1);
        static_cast<CurlRead*>(to)->headers.emplace_back(
            std::string(field.substr(0, colon)),
            std::string(platform::trimmedValue(field.substr(colon + 1))));
    }
    return n;
}

CurlRead curlReads(std::string_view bytes, bool head) {
    CurlRead read;
    std::thread server(answerOnce, bytes);
    sockaddr_in at{};
    socklen_t length = sizeof at;
    check(::getsockname(listener(), reinterpret_cast<sockaddr*>(&at), &length) == 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/";
    CURL* easy = curl_easy_init();
    check(easy != nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &read);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &read);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, keepHeader);
    read.code = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &read.status);
    curl_easy_cleanup(easy); // closes its connection
    server.join();
    return read;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    player::Answer answer;
    answer.status = in.ConsumeIntegralInRange(100, 599);
    answer.headOnly = in.ConsumeBool();
    if (in.ConsumeBool()) answer.length = in.ConsumeIntegralInRange<std::uint64_t>(0, 300);
    player::Asker asker;
    asker.keepAlive = in.ConsumeBool();
    asker.chunks = in.ConsumeBool();
    asker.connect = in.ConsumeBool();
    const bool streamed = in.ConsumeBool();
    const int headers = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < headers; ++i) {
        // Often a framing header, with a value that may or may not be right.
        std::string name = in.ConsumeBool() ? "Content-Length" : in.ConsumeRandomLengthString(16);
        std::string value = in.ConsumeRandomLengthString(16);
        answer.headers.emplace_back(std::move(name), std::move(value));
    }

    std::string written;
    player::AnswerWriter writer(
        [&written](std::string_view bytes) {
            written += bytes;
            return true;
        },
        asker);
    std::string given; // the body as it was handed over
    bool whole = true;
    if (!streamed) {
        answer.body = in.ConsumeRandomLengthString(256);
        given = answer.body;
        writer.whole(answer);
    } else {
        answer.headOnly = false; // a HEAD's answer is always made whole
        writer.begin(answer);
        const int pieces = in.ConsumeIntegralInRange(0, 8);
        for (int i = 0; i < pieces; ++i) {
            const std::string piece = in.ConsumeRandomLengthString(64);
            given += piece;
            writer.piece(piece);
        }
        whole = in.ConsumeBool();
        writer.end(whole);
    }

    const bool tunnel = asker.connect && answer.status / 100 == 2;
    const std::optional<ReadBack> read = readBack(written, answer.headOnly, asker.connect);
    check(read.has_value());
    check(read->status == answer.status);
    check(withoutFraming(read->headers) == shown(answer.headers));
    check(read->used <= written.size());
    // A connection kept for another answer holds this one's bytes and no more.
    if (writer.ok()) check(read->complete && read->used == written.size());

    // A connection kept only where asked, and never after a body that ends with it.
    if (writer.ok() && !tunnel)
        check(asker.keepAlive &&
              platform::headerValue(read->headers, "Connection") == "keep-alive");

    // libcurl reads the same bytes, as the answer to a GET or a HEAD. A 1xx is
    // no answer to it (it waits for the one that follows), and a tunnel's 200
    // has nothing of an answer after it.
    if (!tunnel && answer.status >= 200) {
        const CurlRead curl = curlReads(written, answer.headOnly);
        const bool toTheEnd = platform::headerValue(read->headers, "Connection") == "close" &&
                              !platform::headerValue(read->headers, "Content-Length") &&
                              !platform::headerValue(read->headers, "Transfer-Encoding");
        if (curl.code == CURLE_OK) {
            check(curl.status == answer.status);
            check(curl.headers == read->headers);
            check(curl.body == read->body);
            // What libcurl reads whole is what was given, or as much of it as
            // its head announced (a server that brought more): never a byte
            // that was not given, and never less than announced. An answer cut
            // short is whole to it only where its length all came (or where
            // its body ends with its connection, which cannot tell).
            check(std::string_view(given).starts_with(curl.body));
            const auto length = platform::headerValue(read->headers, "Content-Length");
            if (!whole && !toTheEnd && !answer.headOnly && !player::bodiless(answer.status))
                check(length && platform::contentLength(*length) == curl.body.size());
        }
        if (writer.ok()) check(curl.code == CURLE_OK && (!streamed || curl.body == given));
    }

    const bool noBody = tunnel || answer.headOnly || player::bodiless(answer.status);
    if (noBody) {
        check(read->body.empty());
    } else if (!streamed) {
        check(read->body == given);
    } else if (writer.ok()) {
        check(whole && read->body == given);
    } else {
        // Cut short, or more than announced: a client reads at most the
        // length the head announced, and never an end where chunks stopped.
        check(std::string_view(given).starts_with(read->body));
        if (read->complete && platform::headerValue(read->headers, "Content-Length"))
            check(answer.length == read->body.size());
    }
    return 0;
}
