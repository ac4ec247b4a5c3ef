#pragma once

// Which OpenGL this display gives the program, as far as the web engine's
// choice of renderer depends on it.

namespace platform {

/// Whether the display's OpenGL is a software rasterizer (Mesa's llvmpipe,
/// softpipe or swrast, SwiftShader): one Chromium's GPU blocklist refuses,
/// though WebGL runs on it. False where there is no OpenGL at all or a GPU.
/// Needs the QGuiApplication; asks Qt's shared OpenGL context.
[[nodiscard]] bool glIsSoftwareRasterizer();

} // namespace platform
