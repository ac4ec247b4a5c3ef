// What a cell shows and a copy holds for the bytes of an address: decoded as
// UTF-8 or GB18030, every character that would hide or disguise part of it
// escaped, a cell's text cut at its length, a copy's never.

#include "platform/qt/shown_text.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Each case runs through both escapedText and cellText, which must agree while the text is under
// the cell's limit. An escaped character shows as its UTF-8 bytes in %XX form, so U+202E becomes
// the nine characters %E2%80%AE. The GB18030 case is expected to come back as the same Chinese
// text the UTF-8 case keeps.
TEST(ShownText, WhatHidesIsEscapedAndNothingElse) {
    struct Case {
        const char* name;
        std::string bytes;
        // Written as UTF-8 in the source and turned into a QString with fromUtf8 for the
        // comparison.
        const char* escaped; // UTF-8
    } cases[] = {
        {"plain", "http://a.test/m.swf", "http://a.test/m.swf"},
        {"Chinese, space, quotes, an escape of its own", "http://a.test/音乐 \"1\"%0A.swf",
         "http://a.test/音乐 \"1\"%0A.swf"},
        {"GB18030 bytes", "http://a.test/\xD2\xF4\xC0\xD6.swf", "http://a.test/音乐.swf"},
        {"line feed, carriage return, tab", "a\nb\rc\td", "a%0Ab%0Dc%09d"},
        {"NUL-free C0 and DEL", "a\x01\x1F\x7F", "a%01%1F%7F"},
        {"C1 control", "a\u0085b", "a%C2%85b"},
        {"right-to-left override and pop", "a\u202Egpj\u202C", "a%E2%80%AEgpj%E2%80%AC"},
        {"isolates and marks", "\u2067x\u2069\u200E\u200F\u061C",
         "%E2%81%A7x%E2%81%A9%E2%80%8E%E2%80%8F%D8%9C"},
        {"zero-width and byte-order mark", "a\u200Bb\u200Dc\uFEFFd\u2060",
         "a%E2%80%8Bb%E2%80%8Dc%EF%BB%BFd%E2%81%A0"},
        {"line and paragraph separators", "a\u2028b\u2029", "a%E2%80%A8b%E2%80%A9"},
        {"soft hyphen, fillers, variation selector", "a\u00AD\u3164\u115F\uFE0F",
         "a%C2%AD%E3%85%A4%E1%85%9F%EF%B8%8F"},
        {"tags", "a\U000E0041\U000E007F", "a%F3%A0%81%81%F3%A0%81%BF"},
        {"visible neighbours stay", "\u00A0\u3000\u2026\u00E9", "\u00A0\u3000\u2026\u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::escapedText(c.bytes), QString::fromUtf8(c.escaped));
        EXPECT_EQ(platform::cellText(c.bytes), QString::fromUtf8(c.escaped));
    }
}

TEST(ShownText, ACellIsCutACopyIsNot) {
    // The line feed sits after the 5000 a's, so the copy must keep it escaped at the very end,
    // while the cell's cut falls before it.
    const std::string longOne = "http://a.test/" + std::string(5000, 'a') + "\n.swf";
    EXPECT_EQ(platform::escapedText(longOne),
              QString::fromStdString("http://a.test/" + std::string(5000, 'a') + "%0A.swf"));
    const QString cell = platform::cellText(longOne);
    // The cell is kMaxShownChars characters plus one U+2026 ellipsis, whatever the full length.
    EXPECT_EQ(cell.size(), platform::kMaxShownChars + 1);
    EXPECT_TRUE(cell.endsWith(QChar(0x2026)));
    // A text exactly kMaxShownChars long is not cut and gets no ellipsis: only a longer one is
    // cut.
    EXPECT_EQ(platform::cellText(std::string(platform::kMaxShownChars, 'a')),
              QString(platform::kMaxShownChars, QLatin1Char('a')));
}

} // namespace
