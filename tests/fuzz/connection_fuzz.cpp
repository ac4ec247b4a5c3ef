// Fuzzes a gateway connection's reading of what arrives on it (any bytes: a
// stranger on loopback may connect), without a socket. The fuzzer's bytes are
// what arrives, in pieces of sizes it chooses, and which heads are refused.
// Whatever arrives, the connection asks for a decision on each head once,
// answers each request with its whole body (as long as its length says) and
// never holds more than a head and a body may be; and the requests it reads,
// and what becomes of them, are the same whether the bytes arrive whole or in
// pieces (but for a tunnel, whose bytes sent too early are refused only where
// they came in the same read). Any difference aborts.

#include "platform/http/header_text.h"
#include "player/http1_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

using player::Http1Server;
using Next = Http1Server::Next;
const Http1Server::Clock::time_point t0{};

void check(bool ok) {
    if (!ok) std::abort();
}

struct Run {
    std::vector<std::string> steps;
    bool tunnelled = false;
};

// What a connection does with \p bytes, fed in pieces of \p sizes (cycled;
// none: whole); heads whose number is in \p refused are refused.
Run run(const std::string& bytes, const std::vector<std::size_t>& sizes,
        const std::vector<bool>& refused) {
    Http1Server connection(t0);
    Run out;
    std::size_t fed = 0, piece = 0, heads = 0;
    // The next piece of what arrives, while there is one.
    const auto feed = [&] {
        if (fed == bytes.size()) return false;
        std::size_t n = bytes.size() - fed;
        if (!sizes.empty()) n = std::min(n, sizes[piece++ % sizes.size()]);
        connection.received(std::string_view(bytes).substr(fed, n), t0);
        fed += n;
        return true;
    };
    for (std::size_t step = 0;; ++step) {
        check(step < 4 * bytes.size() + 16); // each step moves on
        check(connection.held() <= player::kMaxHeadBytes + player::kMaxRequestBodyBytes + 4096);
        switch (connection.next(t0)) {
        case Next::Read:
            if (!feed()) {
                connection.ended();
                check(connection.next(t0) == Next::Close);
                out.steps.emplace_back("waits");
                return out;
            }
            break;
        case Next::Route: {
            const player::Request& request = connection.request();
            out.steps.push_back("route " + request.method + " " + request.target);
            if (refused.empty() ? false : refused[heads++ % refused.size()]) {
                connection.refuse(player::plainAnswer(407, ""));
            } else if (request.method == "CONNECT") {
                out.tunnelled = true;
                connection.tunnel();
            } else {
                connection.admit(t0);
            }
            break;
        }
        case Next::Answer: {
            // Its body, taken as it comes, each byte once.
            std::string body;
            for (;;) {
                const std::size_t held = connection.held();
                const std::string taken = connection.takeBody(SIZE_MAX);
                check(connection.held() == held - taken.size());
                body += taken;
                if (connection.bodyLeft() == 0) break;
                if (!feed()) {
                    out.steps.emplace_back("waits");
                    return out;
                }
            }
            const player::Request& request = connection.request();
            const auto length = platform::headerValue(request.headers, "Content-Length");
            check(body.size() ==
                  (length ? platform::contentLength(*length).value_or(SIZE_MAX) : 0));
            const player::Asker asker = connection.asker();
            out.steps.push_back("answer " + body + (asker.keepAlive ? " keep" : "") +
                                (asker.chunks ? " chunks" : ""));
            connection.answered(true, t0);
            break;
        }
        case Next::Tunnel:
            out.steps.emplace_back("tunnel");
            connection.tunnelOpen(t0);
            break;
        case Next::Refuse:
            check(!connection.asker().keepAlive);
            out.steps.push_back("refuse " + std::to_string(connection.refusal().status));
            return out;
        case Next::Close:
            out.steps.emplace_back("close");
            return out;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::size_t> sizes(in.ConsumeIntegralInRange(1, 4));
    for (std::size_t& s : sizes)
        s = in.ConsumeIntegralInRange<std::size_t>(1, 64);
    std::vector<bool> refused(in.ConsumeIntegralInRange(1, 3));
    for (std::size_t i = 0; i < refused.size(); ++i)
        refused[i] = in.ConsumeIntegralInRange(0, 3) == 0;
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const Run whole = run(bytes, {}, refused);
    const Run pieces = run(bytes, sizes, refused);
    if (!whole.tunnelled && !pieces.tunnelled) check(whole.steps == pieces.steps);
    return 0;
}
