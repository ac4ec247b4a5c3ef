#pragma once

// How bytes are shown as text in the window's controls.

#include <QString>
#include <string>

namespace platform {

/// Bytes as the text a control shows: UTF-8 where the bytes are valid UTF-8,
/// GB18030 (the superset of GBK and GB2312) where they are not.
[[nodiscard]] QString decodedText(const std::string& bytes);

/// Longest text a list cell shows; a longer one is cut there and ends in "…".
inline constexpr int kMaxShownChars = 2000;

/// decodedText() of \p bytes with every character that would hide or
/// disguise what stands there (controls, bidirectional embeddings, overrides,
/// isolates and marks, line separators, zero-width and other invisible
/// characters) written as the percent escapes of its UTF-8 bytes, as a
/// browser's address bar shows and copies them. Other text stays as it is.
[[nodiscard]] QString escapedText(const std::string& bytes);

/// What a list cell shows for \p bytes: escapedText() of at most a bounded
/// prefix, cut at kMaxShownChars and then ended with "…".
[[nodiscard]] QString cellText(const std::string& bytes);

} // namespace platform
