// Fuzzes the media signatures, read from the first bytes of any server's
// answer: a signature is a prefix, so bytes that look like media still do with
// anything after them, and a decision is made on at most the first twelve.

#include "player/media_signature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool media = player::looksLikeMedia(bytes);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
        if (player::looksLikeMedia(bytes.substr(0, cut)) && !media) std::abort();
    if (bytes.size() > 12 && player::looksLikeMedia(bytes.substr(0, 12)) != media) std::abort();
    return 0;
}
