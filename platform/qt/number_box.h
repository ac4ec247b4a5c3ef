#pragma once

// A single-line edit box that reports key presses and gained focus.

#include <QLineEdit>
#include <string>

namespace platform {

/// Key code of Enter, whichever Enter key was pressed.
inline constexpr int kEnterKey = 13;

/// A single-line edit box that reports key presses and gained focus.
class NumberBox : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberBox(QWidget* parent = nullptr);

    [[nodiscard]] std::string readText() const;
    void writeText(const std::string& text);

signals:
    /// Raised before the key is applied; \p keyCode is 13 for either Enter key.
    void keyPressed(int keyCode, Qt::KeyboardModifiers modifiers);
    void gainedFocus();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace platform
