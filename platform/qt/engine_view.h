#pragma once

// The part of the web view that needs Qt WebEngine. It is built as a plug-in
// and loaded after the window's first frame: linking Qt WebEngine into the
// program itself would cost the window's first appearance about 0.2 s.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace platform {

/// Whether \p url is on the web: http or https, the only schemes the view shows.
inline bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

/// What the view needs to reach the web through the player's gateway, its
/// proxy: the credential it answers the gateway's request for one with, and
/// the one certificate it accepts inside the gateway's tunnels.
struct EngineSetup {
    QString proxyHost; ///< the gateway's address, as the engine names it
    QString proxyUser;
    QString proxyPassword;
    QByteArray certificateDer;
};

/// What the view tells its owner.
struct EngineEvents {
    /// A page load has ended: whether it succeeded.
    std::function<void(bool)> loadFinished;
    /// The page's renderer ended on its own (it crashed, was killed or ran out
    /// of memory): the page is gone, and the view shows a blank page instead.
    std::function<void()> pageGone;
};

/// A web view that goes nowhere but the web: http(s) and about:blank only, no
/// pop-ups, no local files, no context menu; off the record; sound plays
/// without a click. Its proxy (set by the engine's switches) is the gateway.
class EngineView {
public:
    virtual ~EngineView() = default;
    /// \returns the view's widget, a child of the parent it was created with.
    [[nodiscard]] virtual QWidget* widget() = 0;
    /// Leaves the page shown for \p url. With \p endShown the page left is
    /// ended first, its renderer process with it: nothing of it runs on
    /// (scripts, workers, timers, requests kept alive), and nothing it starts
    /// on its way out (a reload, a navigation on unload) can take the place
    /// of \p url.
    virtual void load(const QUrl& url, bool endShown) = 0;
    /// The address shown, or the one on its way while the page left ends.
    [[nodiscard]] virtual QUrl url() const = 0;
    /// Runs \p script in the page shown; nothing while a page is being left.
    virtual void runScript(const QString& script) = 0;
};

/// Signature of the plug-in's one entry point, named kCreateEngineView.
using CreateEngineView = EngineView* (*)(QWidget* parent, const EngineSetup& setup,
                                         const EngineEvents& events);
inline constexpr char kCreateEngineView[] = "swfscoutCreateEngineView";

} // namespace platform
