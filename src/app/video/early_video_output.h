#pragma once

#include <QSurfaceFormat>
#include <memory>
#include <thread>

class QOffscreenSurface;
class QThread;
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
/// loop, where the window draws on the UI thread; elsewhere start() gives nothing and the video
/// item makes its render context itself, as always.
///
/// Loading the OpenGL driver and making the context is most of the work (70 ms of a 300 ms start
/// with a software rasteriser), so under X11 and Wayland it runs on a thread of its own while the
/// UI thread builds the window; the context moves over to the UI thread when it is made.
class EarlyVideoOutput
{
public:
    /// Starts making the output. The instance's requests are held from now on and go out, in
    /// order, the moment the output exists; if it cannot be made they stay held for the video
    /// item's own render context. Null where no output is made here (nothing is held then).
    /// How the video item will draw the first frames: `copied` when it has to copy them into
    /// place (MpvVideoItem), whose program the output then makes ahead.
    enum class FirstFrames { copied, inPlace };
    static std::unique_ptr<EarlyVideoOutput> start(std::shared_ptr<MpvCore> core,
                                                   FirstFrames firstFrames = FirstFrames::copied);
    /// start() and waitUntilMade(): null where it cannot be made.
    static std::unique_ptr<EarlyVideoOutput> create(std::shared_ptr<MpvCore> core);
    /// Frees a render context nobody took over (with the context current), then the context. Call
    /// after the window is gone, which draws in the context.
    ~EarlyVideoOutput();
    EarlyVideoOutput(const EarlyVideoOutput &) = delete;
    EarlyVideoOutput &operator=(const EarlyVideoOutput &) = delete;

    /// Waits until the output is made; false when it could not be.
    bool waitUntilMade();
    /// Once made, before the window is shown: it draws in this output's context, in its format.
    void adoptInto(QQuickWindow *window);
    /// Lets the instance go, once the video item has taken the render context over or the engine
    /// is going away; a render context nobody took is freed first.
    void releaseCore();

private:
    EarlyVideoOutput() = default;
    // On the maker thread.
    void make(QThread *uiThread, FirstFrames firstFrames);

    std::shared_ptr<MpvCore> m_core;
    std::thread m_maker;
    bool m_made = false; // written by the maker, read after it has been joined
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
};

} // namespace tarn
