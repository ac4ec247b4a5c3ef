#pragma once

// HTTP header lines (RFC 9110 5.1, 5.5, 8.6): their text, their list, finding
// a value and reading a length; one vocabulary for every reader and writer of
// them, the client's and the gateway's.

#include "platform/ascii.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// Header lines in the order they stand, names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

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

/// Whether two header names (or words of a value) are the same, ASCII letters
/// in either case.
constexpr bool sameName(std::string_view a, std::string_view b) {
    return equalsIgnoringCase(a, b);
}

/// \returns the value of the first header named \p name, or nothing.
inline std::optional<std::string_view> headerValue(const HeaderList& headers,
                                                   std::string_view name) {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return std::string_view(v);
    return std::nullopt;
}

/// \returns a Content-Length value read as a length: digits only, or nothing.
inline std::optional<std::size_t> contentLength(std::string_view value) {
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size())
        return std::nullopt;
    return length;
}

} // namespace platform
