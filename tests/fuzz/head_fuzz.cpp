// Fuzzes the gateway's request-head reader, which reads whatever a local peer
// sends. What it reads must hold up: a head it takes is a request it can
// write back (a method that is a token, a target and header values of field
// text, header names that are tokens), is read the same from its own bytes
// alone and whatever follows them, and never claims more bytes than it was
// given or a body over the cap. Any difference aborts.

#include "platform/http/header_text.h"
#include "player/http_head.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool sameHead(const player::RequestHead& a, const player::RequestHead& b) {
    return a.request.method == b.request.method && a.request.target == b.request.target &&
           a.request.headers == b.request.headers && a.bodyBytes == b.bodyBytes &&
           a.headBytes == b.headBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const player::HeadResult result = player::readRequestHead(bytes);
    if (const auto* head = std::get_if<player::RequestHead>(&result)) {
        check(head->headBytes <= bytes.size());
        check(head->bodyBytes <= player::kMaxRequestBodyBytes);
        check(platform::isToken(head->request.method));
        check(!head->request.target.empty() && platform::isFieldText(head->request.target));
        for (const auto& [name, value] : head->request.headers)
            check(platform::isToken(name) && platform::isFieldText(value) &&
                  platform::trimmedValue(value) == value);
        // The head alone, and the head with anything after it, read the same.
        const auto alone =
            player::readRequestHead(std::string_view(bytes).substr(0, head->headBytes));
        check(std::holds_alternative<player::RequestHead>(alone) &&
              sameHead(std::get<player::RequestHead>(alone), *head));
        const auto more = player::readRequestHead(bytes + "GET / HTTP/1.1\r\n");
        check(std::holds_alternative<player::RequestHead>(more) &&
              sameHead(std::get<player::RequestHead>(more), *head));
    } else if (std::holds_alternative<player::NeedMore>(result)) {
        check(bytes.size() < player::kMaxHeadBytes);
    }
    return 0;
}
