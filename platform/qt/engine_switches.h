#pragma once

// Every switch the program gives the web engine (Chromium), in one place. The
// engine reads them once, from QTWEBENGINE_CHROMIUM_FLAGS, when it starts.

#include <QByteArray>

namespace platform {

/// Prepares the process for the web engine; call before the QApplication exists.
/// Pages speak the window's language whatever the system's, and Chromium prints
/// only fatal errors; the user's own flags come after these, so theirs win.
/// Running as root, Chromium refuses its sandbox, so it is turned off there only.
void prepareWebEngine();

/// Makes the proxy at \p port of 127.0.0.1 the engine's only way out (see
/// withProxyOnly()); call once, before the engine starts: it reads its
/// switches once, so every view of the process goes through that proxy.
void routeEngineThrough(int port);

/// \returns the switches \p flags with the proxy at \p port of 127.0.0.1 as
/// the engine's only way out: any proxy or host-mapping switch of the user's is
/// dropped, loopback addresses go through the proxy too, and nothing speaks
/// UDP (WebRTC only through the proxy, no QUIC, no WebTransport).
[[nodiscard]] QByteArray withProxyOnly(const QByteArray& flags, int port);

} // namespace platform
