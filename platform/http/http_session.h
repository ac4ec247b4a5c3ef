#pragma once

// libcurl's process-wide state.

namespace platform {

/// Holds libcurl's process-wide state. Create one in main() before any other
/// thread starts, and keep it until every request has ended.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    /// Whether libcurl could set itself up; without it no request succeeds.
    [[nodiscard]] bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

} // namespace platform
