#pragma once

// The user's input dropped while it lives.

#include <QObject>

namespace platform {

/// Drops the user's input (keys, clicks, wheel) while it lives: the window
/// keeps painting and closing, but nothing typed or clicked meanwhile is
/// acted on, then or later.
class InputPause : public QObject {
public:
    InputPause();
    ~InputPause() override;
    InputPause(const InputPause&) = delete;
    InputPause& operator=(const InputPause&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace platform
