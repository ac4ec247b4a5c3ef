#pragma once

// Media as Flash showed it from any host, without a policy file: known by the
// signature its first bytes carry.

#include <string_view>

namespace player {

/// Whether \p firstBytes begin as a file Flash showed from any host without a
/// policy: a movie (FWS, CWS, ZWS), a JPEG, PNG or GIF image, an MP3 sound
/// (an ID3 tag, or a layer III frame), an FLV or MP4/F4V video.
[[nodiscard]] bool looksLikeMedia(std::string_view firstBytes);

} // namespace player
