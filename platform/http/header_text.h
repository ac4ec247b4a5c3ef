#pragma once

// The text of HTTP header lines (RFC 9110 5.1, 5.5), one rule for every
// reader and writer of them.

#include "platform/ascii.h"

#include <algorithm>
#include <string_view>

namespace platform {

/// Whether \p s is a token: a method or a header's name.
constexpr bool isToken(std::string_view s) {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
        return isAlnum(c) || kMarks.find(c) != std::string_view::npos;
    });
}

/// Whether \p s may stand as a header's value or a request's target: no
/// control byte but tab.
constexpr bool isFieldText(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

/// \returns a header's value without the spaces and tabs around it.
constexpr std::string_view trimmedValue(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace platform
