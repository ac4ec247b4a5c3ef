#pragma once

// Which show and play are on, and what each play's policy files say.

#include "player/address_policy.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
/// is, or nothing; each with a generation of its own, in the show it began in.
struct Play {
    enum class Kind { Nothing, Module, Page };
    std::uint64_t generation = 0;
    std::uint64_t show = 0; ///< the show whose credential its requests carry
    Kind kind = Kind::Nothing;
    std::string token;   ///< a module's, which its player page's address names
    std::string address; ///< the module's or page's
    std::shared_ptr<ModuleReach> reach;
    std::optional<Origin> origin;           ///< the module's or page's
    std::shared_ptr<PlayPolicies> policies; ///< a module's, of the hosts it asked
};

/// Which play is on, and in which show, from any thread: one at a time, each
/// begun ending the one before, whose requests find out by its generation.
///
/// A show is one page the view loads (the player page, whose plays follow one
/// another by script, or a page shown as it is), with a credential of its own
/// that its requests carry. A show begun ends every play of the one before,
/// and its credential stands for nothing from then on.
class Plays {
public:
    /// Plays are of the show of \p credential (a Proxy-Authorization value) first.
    explicit Plays(std::string credential);

    /// Begins a show of its own, admitted by \p credential, playing nothing.
    void beginShow(std::string credential);
    /// What \p credential stands for: the show that is on, one that has ended,
    /// or none it ever was.
    enum class Standing { Current, Ended, Unknown };
    /// \returns the standing of \p credential, and the show that is on.
    [[nodiscard]] std::pair<Standing, std::uint64_t> standing(std::string_view credential) const;

    /// Begins a play of \p kind at \p address (absolute, wire form) with \p token.
    void begin(Play::Kind kind, std::string_view address, std::string token);
    /// Plays nothing, now and from now on.
    void stop();

    [[nodiscard]] Play current() const;
    /// Whether the play of \p generation is still on (and nothing has stopped).
    [[nodiscard]] bool stillCurrent(std::uint64_t generation) const;
    [[nodiscard]] bool stopped() const;

private:
    // Begins a play with mutex_ held.
    void beginLocked(Play::Kind kind, std::string_view address, std::string token);

    mutable std::mutex mutex_;
    bool stopped_ = false;
    Play play_;
    std::string credential_;        ///< the show's that is on
    std::deque<std::string> ended_; ///< of the last shows that ended, newest last
};

} // namespace player
