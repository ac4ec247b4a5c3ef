#pragma once

// What the screen shows of a widget, one pixel at a time, as a person sees it:
// for the window tests and the benchmarks.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

namespace testsupport {

/// The colour the screen shows at \p at of \p widget.
inline QColor screenColourAt(QWidget* widget, QPoint at) {
    const QPoint global = widget->mapToGlobal(at);
    const QImage image = QApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

/// Whether \p colour is \p want, give or take what blending changes.
inline bool near(const QColor& colour, QRgb want) {
    const QColor w(want);
    return colour.isValid() && std::abs(colour.red() - w.red()) < 40 &&
           std::abs(colour.green() - w.green()) < 40 && std::abs(colour.blue() - w.blue()) < 40;
}

/// Whether the centre of \p widget shows \p want.
inline bool showsColour(QWidget* widget, QRgb want) {
    return near(screenColourAt(widget, widget->rect().center()), want);
}

} // namespace testsupport
