#pragma once

#include "player/address_policy.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace player {

/// What the policy files of the hosts one play asked say: each fetched once,
/// by the first request that needs it, while the others of that host wait.
class PlayPolicies {
public:
    /// \returns whether \p origin's policy admits the play's movie, deciding it
    /// with \p fetch the first time (nothing, for a fetch abandoned: asked again).
    bool admits(const std::string& origin, const std::function<std::optional<bool>()>& fetch);

private:
    struct Entry {
        std::mutex mutex;
        std::optional<bool> decided;
    };
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

/// One thing the view plays: a module on the player page, a page shown as it
/// is, or nothing; each with a generation of its own.
struct Play {
    enum class Kind { Nothing, Module, Page };
    std::uint64_t generation = 0;
    Kind kind = Kind::Nothing;
    std::string token;   ///< a module's, which its player page's address names
    std::string address; ///< the module's or page's
    std::shared_ptr<ModuleReach> reach;
    std::optional<Origin> origin;           ///< the module's or page's
    std::shared_ptr<PlayPolicies> policies; ///< a module's, of the hosts it asked
};

/// Which play is on, from any thread: one at a time, each begun ending the one
/// before, whose requests find out by its generation.
class Plays {
public:
    /// Begins a play of \p kind at \p address (absolute, wire form) with \p token.
    void begin(Play::Kind kind, std::string_view address, std::string token);
    /// Plays nothing, now and from now on.
    void stop();

    [[nodiscard]] Play current() const;
    /// Whether the play of \p generation is still on (and nothing has stopped).
    [[nodiscard]] bool stillCurrent(std::uint64_t generation) const;
    [[nodiscard]] bool stopped() const;

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    Play play_;
};

} // namespace player
