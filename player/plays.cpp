#include "player/plays.h"

namespace player {

bool PlayPolicies::admits(const std::string& origin,
                          const std::function<std::optional<bool>()>& fetch) {
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        std::shared_ptr<Entry>& slot = entries_[origin];
        if (!slot) slot = std::make_shared<Entry>();
        entry = slot;
    }
    const std::lock_guard lock(entry->mutex);
    if (!entry->decided) entry->decided = fetch();
    return entry->decided.value_or(false);
}

void Plays::begin(Play::Kind kind, std::string_view address, std::string token) {
    const bool nothing = kind == Play::Kind::Nothing;
    const std::lock_guard lock(mutex_);
    play_.generation += 1;
    play_.kind = kind;
    play_.token = std::move(token);
    play_.address = address;
    play_.reach = nothing ? nullptr : std::make_shared<ModuleReach>(address);
    play_.origin = originOf(address);
    play_.policies = kind == Play::Kind::Module ? std::make_shared<PlayPolicies>() : nullptr;
}

void Plays::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    begin(Play::Kind::Nothing, {}, {});
}

Play Plays::current() const {
    const std::lock_guard lock(mutex_);
    return play_;
}

bool Plays::stillCurrent(std::uint64_t generation) const {
    const std::lock_guard lock(mutex_);
    return !stopped_ && play_.generation == generation;
}

bool Plays::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

} // namespace player
