// Tokens no page can guess.

#include "player/random_token.h"

#include <array>
#include <openssl/rand.h>
#include <random>

namespace player {

std::string randomToken() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device; // the kernel's source as well
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 0x0F];
    }
    return token;
}

} // namespace player
