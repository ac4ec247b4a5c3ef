// Media known by the signature of its first bytes.

#include "player/media_signature.h"

namespace player {

bool looksLikeMedia(std::string_view b) {
    const auto at = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    const auto starts = [&b](std::string_view magic) { return b.starts_with(magic); };
    if (starts("FWS") || starts("CWS") || starts("ZWS")) return true;                  // movie
    if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return true; // JPEG
    if (starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a")) return true;
    if (starts("ID3")) return true; // MP3 with a tag
    // An MPEG audio frame of layer III (not FF FE, which begins UTF-16 text).
    if (b.size() >= 2 && at(0) == 0xFF && (at(1) & 0xE6) == 0xE2) return true;
    if (starts("FLV\x01")) return true;
    if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return true; // MP4, F4V
    return false;
}

} // namespace player
