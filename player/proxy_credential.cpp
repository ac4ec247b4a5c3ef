// The gateway's proxy credential, as Basic authentication writes it.

#include "player/proxy_credential.h"

#include <openssl/evp.h>

namespace player {

std::string basicCredential(const std::string& user, const std::string& password) {
    const std::string plain = user + ':' + password;
    // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a closing
    // NUL, so the 7 bytes of "user:pw" need 4 * 3 + 1 = 13.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    // The returned length counts only the Base64 characters, so the NUL is dropped.
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

} // namespace player
