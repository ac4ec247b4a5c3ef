#pragma once

// The web view, white until it is told what to show.

#include "platform/qt/engine_view.h"

#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// An embedded web view, white until it is told what to show.
///
/// The web engine (a plug-in, see engine_view.h) is loaded and started right
/// after the window's first frame, so the window appears without waiting for
/// it, once prepareEngine() has given it what it needs to reach the web.
/// Without that, or without the plug-in, the view stays white. Nothing is kept
/// between runs: the engine's profile is off the record.
class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent = nullptr);
    /// A derived view ends the engine (endEngine()) before what it serves goes.
    ~WebView() override;

    /// Starts the web engine now, if it has not started yet.
    /// \returns whether it runs.
    bool startEngine();
    /// Ends the web engine, and with it every page and request it has open,
    /// for good.
    void endEngine();

    /// Loads \p address (encoded) in a page of its own, which answers the
    /// gateway with \p credential; with \p endShown the page shown is ended
    /// first (see EngineView::load()).
    void load(const std::string& address, bool endShown, const ProxyCredential& credential);
    void runScript(const std::string& script);
    /// The address the view shows, encoded ("" before the engine runs).
    [[nodiscard]] std::string address() const;

    /// \returns the engine's view (a QWebEngineView), once the engine has started.
    [[nodiscard]] QWidget* engineView() const;

protected:
    /// Prepares the engine's start (its switches are set: engine_switches.h):
    /// \returns what it needs, or nothing when it must not start.
    virtual std::optional<EngineSetup> prepareEngine() = 0;
    /// The engine has started.
    virtual void engineStarted() {}
    /// A page load has ended, at \p address, loaded or not.
    virtual void pageLoaded(const std::string& /*address*/, bool /*ok*/) {}
    /// The page's renderer ended on its own (a crash, a kill, out of memory):
    /// the page is gone, and the view shows a blank page.
    virtual void pageGone() {}

    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<EngineView> engine_;
    bool engineQueued_ = false;
    bool engineFailed_ = false; ///< not prepared, or the plug-in could not be loaded
};

/// \returns \p address as the web view's URL parser writes it, when it is an
/// http(s) address with a host that the engine accepts, else "".
[[nodiscard]] std::string webAddress(std::string_view address);

/// \returns the folder of the data shipped with the program, found relative to
/// the program's own folder (…/bin → …/share/swfscout).
[[nodiscard]] std::filesystem::path shippedDataDir();

} // namespace platform
