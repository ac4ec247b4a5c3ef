// The last few connections refused, kept for tests.

#include "player/refusal_log.h"

namespace player {

void RefusalLog::note(std::string_view address, std::string_view why) {
    const std::lock_guard lock(mutex_);
    if (kept_.size() >= kKept) kept_.erase(kept_.begin());
    kept_.push_back({std::string(address), std::string(why)});
}

std::vector<Refused> RefusalLog::kept() const {
    const std::lock_guard lock(mutex_);
    return kept_;
}

} // namespace player
