#include "platform/qt/gl_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace platform {

bool glIsSoftwareRasterizer() {
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (shared == nullptr) return false;
    QOffscreenSurface surface;
    surface.setFormat(shared->format());
    surface.create();
    // A context of its own on the shared one's display, so that no current
    // context of the window's is disturbed.
    QOpenGLContext context;
    context.setShareContext(shared);
    context.setFormat(shared->format());
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return false;
    const auto* renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray name = renderer != nullptr ? QByteArray(renderer).toLower() : QByteArray();
    context.doneCurrent();
    for (const char* software :
         {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
        if (name.contains(software)) return true;
    return false;
}

} // namespace platform
