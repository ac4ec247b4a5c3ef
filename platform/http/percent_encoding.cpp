// Percent-encoding and decoding.

#include "platform/http/percent_encoding.h"

#include "platform/ascii.h"

namespace platform {
namespace {

// Passes only printable ASCII from 0x21 to 0x7E outside the ten listed characters; space,
// controls, DEL and every byte from 0x80 up fail the range test. '%' passes, so an existing %XX in
// an address goes through unchanged.
bool isWireSafe(unsigned char c) {
    static constexpr std::string_view unsafe = "\"<>\\^`{|}#";
    return c > 0x20 && c < 0x7F && unsafe.find(static_cast<char>(c)) == std::string_view::npos;
}

} // namespace

std::string percentEncode(std::string_view text, bool (*keep)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The output is at least as long as the input, and each encoded byte takes three.
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            // High nibble first, then low: byte 0xE9 becomes "%E9", a space "%20".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The check i + 2 < size keeps both digits inside text, so a trailing "%" or "%4" is
        // copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
            isHexDigit(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Together with the loop's ++i, this steps past both digits: "%41" gives 4*16+1 = 65,
            // 'A'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string wireAddress(std::string_view address) {
    return percentEncode(address, isWireSafe);
}

} // namespace platform
