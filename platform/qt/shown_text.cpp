// How bytes are shown as text in the window's controls.

#include "platform/qt/shown_text.h"

#include <QList>
#include <QStringDecoder>
#include <unicode/uchar.h>

namespace platform {
namespace {

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters that hide or disguise what stands beside them, as Unicode's
// properties tell them: controls, format characters (bidirectional embeddings,
// overrides, isolates and marks among them), line and paragraph separators,
// and every default-ignorable code point (zero-width characters, fillers,
// variation selectors, tags …), which renderers draw as nothing.
bool isDeceptive(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
               u_hasBinaryProperty(code, UCHAR_BIDI_CONTROL);
    }
}

// Bytes as text: UTF-8 where they are UTF-8, GB18030 (the superset of GBK and
// GB2312) where they are not, else UTF-8 with U+FFFD for what is undecodable.
// With \p prefix, the bytes were cut short, and a character cut at their end
// is no error.
QString decodeBytes(const QByteArray& data, bool prefix) {
    const auto flags = prefix ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless;
    QStringDecoder utf8(QStringDecoder::Utf8, flags);
    QString text = utf8(data);
    if (!utf8.hasError()) return text;
    QStringDecoder gb18030("GB18030", flags);
    if (gb18030.isValid()) {
        text = gb18030(data);
        if (!gb18030.hasError()) return text;
    }
    return QString::fromUtf8(data);
}

// \p text with every deceptive character written as the percent escapes of
// its UTF-8 bytes; with \p maxChars >= 0, at most that many characters of it.
// \p cut tells whether characters were left out.
QString escaped(const QString& text, int maxChars, bool& cut) {
    QString shown;
    int chars = 0;
    cut = false;
    for (const char32_t c : text.toUcs4()) {
        if (chars == maxChars) {
            cut = true;
            break;
        }
        const auto character =
            QChar::fromUcs4(c); // not QString::fromUcs4(): it drops a leading U+FEFF
        if (isDeceptive(c)) {
            for (const char b : QStringView(character).toUtf8())
                shown += QStringLiteral("%%1")
                             .arg(static_cast<unsigned char>(b), 2, 16, QLatin1Char('0'))
                             .toUpper();
        } else {
            shown.append(QStringView(character));
        }
        ++chars;
    }
    return shown;
}

} // namespace

QString decodedText(const std::string& bytes) {
    return decodeBytes(bytesOf(bytes), false);
}

QString escapedText(const std::string& bytes) {
    bool cut = false;
    return escaped(decodeBytes(bytesOf(bytes), false), -1, cut);
}

QString cellText(const std::string& bytes) {
    // A bounded prefix: four bytes a character at most, and a few to spare.
    constexpr std::size_t kPrefixBytes = 4 * kMaxShownChars + 16;
    const bool cut = bytes.size() > kPrefixBytes;
    const QString text = decodeBytes(bytesOf(cut ? bytes.substr(0, kPrefixBytes) : bytes), cut);
    bool charsCut = false;
    const QString shown = escaped(text, kMaxShownChars, charsCut);
    return cut || charsCut ? shown + QChar(0x2026) : shown;
}

} // namespace platform
