#include "platform/qt/shown_text.h"

#include <QList>
#include <QStringDecoder>

namespace platform {
namespace {

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters that hide or disguise what stands beside them.
bool isDeceptive(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||      // controls
           c == 0x00AD || c == 0x034F || c == 0x061C || // soft hyphen, grapheme joiner, Arabic mark
           c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || // zero-width space, joiners, LRM, RLM
           (c >= 0x2028 && c <= 0x202E) || // separators, embeddings, overrides
           (c >= 0x2060 && c <= 0x206F) || // word joiner, invisible operators, isolates
           c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE0FFF); // tags, selectors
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

} // namespace

QString decodedText(const std::string& bytes) {
    return decodeBytes(bytesOf(bytes), false);
}

QString cellText(const std::string& bytes) {
    // A bounded prefix: four bytes a character at most, and a few to spare.
    constexpr std::size_t kPrefixBytes = 4 * kMaxShownChars + 16;
    const bool cut = bytes.size() > kPrefixBytes;
    const QString text = decodeBytes(bytesOf(cut ? bytes.substr(0, kPrefixBytes) : bytes), cut);
    QString shown;
    int chars = 0;
    for (const char32_t c : text.toUcs4()) {
        if (chars == kMaxShownChars) return shown + QChar(0x2026);
        const auto character = QChar::fromUcs4(c); // not QString::fromUcs4(): it drops a leading U+FEFF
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
    return cut ? shown + QChar(0x2026) : shown;
}

} // namespace platform
