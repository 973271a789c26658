#pragma once

#include <QSurfaceFormat>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QQuickWindow;
struct mpv_render_context;

namespace tarn {

class MpvCore;

/// libmpv's video output made before the window exists, so that the first file can start while the
/// window is still being built.
///
/// It is an OpenGL context in the format the window will draw in, with libmpv's render context made
/// in it (current on an offscreen surface meanwhile), and the instance's output switched to it. The
/// window then draws in this same context (adoptInto(), before it is shown), and the video item's
/// renderer takes the render context over at its first synchronisation. Only under the basic render
/// loop, where the window draws on this thread; elsewhere create() gives nothing and the video item
/// makes its render context itself, as always.
class EarlyVideoOutput
{
public:
    /// Null where no context or render context can be made here.
    static std::unique_ptr<EarlyVideoOutput> create(std::shared_ptr<MpvCore> core);
    /// Frees a render context nobody took over (with the context current), then the context. Call
    /// after the window is gone, which draws in the context.
    ~EarlyVideoOutput();
    EarlyVideoOutput(const EarlyVideoOutput &) = delete;
    EarlyVideoOutput &operator=(const EarlyVideoOutput &) = delete;

    /// Before the window is shown: it draws in this output's context, in the context's format.
    void adoptInto(QQuickWindow *window);
    /// Lets the instance go, once the video item has taken the render context over or the engine
    /// is going away; a render context nobody took is freed first.
    void releaseCore();

private:
    EarlyVideoOutput() = default;

    std::shared_ptr<MpvCore> m_core;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
};

} // namespace tarn
