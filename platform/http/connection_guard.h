#pragma once

// A guard before every connection and request of one transfer.

#include "platform/http/transfer.h"

namespace platform::detail {

/// Puts a Guard before every connection libcurl opens for one easy handle and
/// every request it sends on one, for as long as this object lives. It must
/// outlive the transfer, and so must the guard.
class GuardedConnections {
public:
    GuardedConnections(void* easy, const Guard& guard);
    GuardedConnections(const GuardedConnections&) = delete;
    GuardedConnections& operator=(const GuardedConnections&) = delete;

    /// Whether this libcurl took every option: without them, nothing is guarded.
    [[nodiscard]] bool installed() const { return installed_; }

    /// Whether the guard lets a step to \p peer go ahead.
    [[nodiscard]] bool allows(const sockaddr& peer, bool connected) const;

private:
    void* easy_;
    const Guard* guard_;
    bool installed_ = false;
};

} // namespace platform::detail
