#pragma once

// What movies saved (their SharedObjects), kept for the run in memory.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace player {

/// The values movies saved, as Ruffle keeps them: one text value under a name
/// that starts with the movie's host ("host/path/name"). A movie played again
/// finds them, whatever was shown between its plays; nothing is written
/// anywhere, and nothing survives the run. A host's values are its movies'
/// alone: what is asked for, or saved, under another host's names is not.
/// Safe to use from several threads at once.
class SavedObjects {
public:
    /// The values saved under names of \p host, as a query: each name and
    /// value percent-encoded, `name=value` joined by `&`.
    [[nodiscard]] std::string of(std::string_view host) const;
    /// Saves \p value under \p name (none: forgets the name), where \p name is
    /// of \p host and the host's values stay within kPerHost, all within kAll.
    /// \returns whether it did.
    bool save(std::string_view host, std::string_view name, std::optional<std::string_view> value);

    /// What one host's values may hold, names included (Flash asked the user
    /// past 100 KB; a movie here cannot ask).
    static constexpr std::size_t kPerHost = std::size_t{1} << 20;
    /// What all of them may hold.
    static constexpr std::size_t kAll = std::size_t{16} << 20;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_; ///< by name
    std::map<std::string, std::size_t, std::less<>> bytes_;  ///< by host
    std::size_t all_ = 0;
};

/// Whether \p name is of \p host: it starts with the host and a slash.
[[nodiscard]] bool isNameOf(std::string_view name, std::string_view host);

} // namespace player
