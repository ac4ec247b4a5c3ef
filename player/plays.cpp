// Which show and play are on, and each play's policy files.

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

namespace {

// How many ended shows' credentials are told from strangers': a show's
// requests end with it, and the engine forgets its credential soon after.
constexpr std::size_t kEndedShowsKept = 64;

// Whether \p a and \p b are the same, compared in full whatever differs, so
// that timing tells nothing.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differs |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differs == 0;
}

} // namespace

Plays::Plays(std::string credential)
    : credential_(std::move(credential)) {}

void Plays::beginShow(std::string credential) {
    const std::lock_guard lock(mutex_);
    ended_.push_back(std::exchange(credential_, std::move(credential)));
    if (ended_.size() > kEndedShowsKept) ended_.pop_front();
    play_.show += 1;
    beginLocked(Play::Kind::Nothing, {}, {});
}

std::pair<Plays::Standing, std::uint64_t> Plays::standing(std::string_view credential) const {
    const std::lock_guard lock(mutex_);
    if (sameSecret(credential, credential_)) return {Standing::Current, play_.show};
    bool ended = false;
    for (const std::string& old : ended_)
        ended = sameSecret(credential, old) || ended;
    return {ended ? Standing::Ended : Standing::Unknown, play_.show};
}

void Plays::begin(Play::Kind kind, std::string_view address, std::string token) {
    const std::lock_guard lock(mutex_);
    beginLocked(kind, address, std::move(token));
}

void Plays::beginLocked(Play::Kind kind, std::string_view address, std::string token) {
    const bool nothing = kind == Play::Kind::Nothing;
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
