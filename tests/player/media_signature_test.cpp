// Media signatures, known as Flash knew them.

#include "player/media_signature.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using player::looksLikeMedia;

// Each case pairs a few leading bytes with whether looksLikeMedia accepts them. Truncated headers,
// near-miss signatures and text or data formats must all be refused, as must the empty input.
TEST(Media, SignaturesOfWhatFlashShowedFromAnyHost) {
    struct Case {
        // A literal turned into std::string stops at its first NUL byte, so a case holding zeros
        // is built with an explicit length.
        std::string bytes;
        bool media;
    } cases[] = {
        {"FWS\x0A", true},
        {"CWS\x0A", true},
        {"ZWS\x0D", true},
        {"\xFF\xD8\xFF\xE0", true},
        {"\x89PNG\r\n\x1A\n", true},
        {"GIF89a", true},
        {"GIF87a", true},
        {"ID3\x03", true},
        {"\xFF\xFB\x90\x44", true}, // MPEG-1 layer III
        {"\xFF\xF3\x90\x44", true}, // MPEG-2 layer III
        {"FLV\x01\x05", true},
        {std::string("\0\0\0\x20"
                     "ftypisom",
                     12),
         true},
        {"", false},
        {"FW", false},
        {"\x89PNG", false},
        {"\xFF\xFE<\0h\0", false},   // UTF-16 text
        {"\xFF\xF1\x50\x80", false}, // AAC's ADTS
        {"<?xml version", false},
        {"secret=1", false},
        {"{\"a\":1}", false},
        {"GIF90a", false},
    };
    for (const Case& c : cases) {
        // PrintToString escapes non-printing bytes, so a failure names its case readably.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(looksLikeMedia(c.bytes), c.media);
    }
}

} // namespace
