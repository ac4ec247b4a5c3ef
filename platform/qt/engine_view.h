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
/// proxy: where it is, and the one certificate it accepts inside the
/// gateway's tunnels.
struct EngineSetup {
    QString proxyHost; ///< the gateway's address, as the engine names it
    QByteArray certificateDer;
};

/// What one page's profile answers the gateway's request for a credential with.
struct ProxyCredential {
    QString user;
    QString password;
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
///
/// Each address it loads is shown by a page in a profile of its own, which
/// goes with the page when the next address loads: its own network context
/// (connections, caches, requests kept alive), its own renderers, and its own
/// credential at the gateway, so that nothing of a page left is carried over
/// to the next.
class EngineView {
public:
    virtual ~EngineView() = default;
    /// \returns the view's widget, a child of the parent it was created with.
    [[nodiscard]] virtual QWidget* widget() = 0;
    /// Leaves the page shown for \p url, shown by a new page in a new profile
    /// that answers the gateway with \p credential; the page left goes with
    /// its profile, every request it had open with them. With \p endShown its
    /// renderer process is ended first, at once: nothing of it runs on
    /// (scripts, workers, timers), and nothing it starts on its way out (a
    /// reload, a navigation on unload) can take the place of \p url.
    virtual void load(const QUrl& url, bool endShown, const ProxyCredential& credential) = 0;
    /// The address shown, or the one on its way.
    [[nodiscard]] virtual QUrl url() const = 0;
    /// Runs \p script in the page shown.
    virtual void runScript(const QString& script) = 0;
};

/// Signature of the plug-in's one entry point, named kCreateEngineView.
using CreateEngineView = EngineView* (*)(QWidget* parent, const EngineSetup& setup,
                                         const EngineEvents& events);
inline constexpr char kCreateEngineView[] = "swfscoutCreateEngineView";

} // namespace platform
