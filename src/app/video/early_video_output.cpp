#include "video/early_video_output.h"

#include "engine/mpv_core.h"
#include "video/gl_driver_preload.h"
#include "video/mpv_render_context.h"
#include "video/stage_buffer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickGraphicsDevice>
#include <QQuickWindow>
#include <QThread>
#include <QtDebug>
#include <mpv/render_gl.h>

namespace tarn {

namespace {

// The format Qt Quick gives its windows, after the same settings (QSG_NO_DEPTH_BUFFER,
// QSG_NO_STENCIL_BUFFER); the window is then given the context's own format in adoptInto().
QSurfaceFormat windowFormat()
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(qEnvironmentVariableIsEmpty("QSG_NO_DEPTH_BUFFER") ? 24 : 0);
    format.setStencilBufferSize(qEnvironmentVariableIsEmpty("QSG_NO_STENCIL_BUFFER") ? 8 : 0);
    return format;
}

} // namespace

std::unique_ptr<EarlyVideoOutput> EarlyVideoOutput::start(std::shared_ptr<MpvCore> core,
                                                          FirstFrames firstFrames)
{
    // Under a render thread the window's context would have to live there.
    if (!core || qgetenv("QSG_RENDER_LOOP") != "basic" ||
        QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return nullptr;
    std::unique_ptr<EarlyVideoOutput> output(new EarlyVideoOutput);
    output->m_core = std::move(core);
    output->m_core->hold();
    // Qt makes an offscreen surface on another thread only where it is not a hidden window (a
    // pbuffer with GLX and EGL), and a context there only where the platform allows it (asking
    // also sets its OpenGL support up here, on the UI thread, before the maker thread uses it).
    // Elsewhere (Windows) the output is made here, before the window.
    const QString platform = QGuiApplication::platformName();
    const bool ownThread =
        (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))) &&
        QOpenGLContext::supportsThreadedOpenGL();
    if (!ownThread) {
        output->make(QCoreApplication::instance()->thread(), firstFrames);
        return output;
    }
    output->m_maker = std::thread(&EarlyVideoOutput::make, output.get(),
                                  QCoreApplication::instance()->thread(), firstFrames);
    return output;
}

std::unique_ptr<EarlyVideoOutput> EarlyVideoOutput::create(std::shared_ptr<MpvCore> core)
{
    std::unique_ptr<EarlyVideoOutput> output = start(std::move(core));
    if (!output || !output->waitUntilMade())
        return nullptr;
    return output;
}

void EarlyVideoOutput::make(QThread *uiThread, FirstFrames firstFrames)
{
    preloadOpenGlDriver();
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(windowFormat());
    if (!context->create())
        return;
    auto surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(context->format());
    surface->create();
    if (!surface->isValid() || !context->makeCurrent(surface.get()))
        return;

    mpv_render_context *renderContext = nullptr;
    const int rc = createMpvRenderContext(m_core->handle(), &renderContext);
    if (rc < 0) {
        context->doneCurrent();
        qWarning("Early video output could not be created: %s", mpv_error_string(rc));
        return;
    }
    // The file starts now; the context reaches the UI thread only once this thread has let go.
    m_core->offerRenderContext(renderContext, context.get());
    m_core->releaseHeld(false);
    // The video item's first frames copy libmpv's picture into place (StageBuffer): the surface
    // has the window's format, so the copy program made here is the one they use.
    if (firstFrames == FirstFrames::copied)
        StageBuffer::warmUpCopy(context->extraFunctions(), context->defaultFramebufferObject(),
                                surface->size().height());
    context->doneCurrent();
    // From here on only the UI thread uses the context (the window draws in it).
    context->shareGroup()->moveToThread(uiThread);
    context->moveToThread(uiThread);
    surface->moveToThread(uiThread);
    m_context = std::move(context);
    m_surface = std::move(surface);
    m_made = true;
}

bool EarlyVideoOutput::waitUntilMade()
{
    if (m_maker.joinable())
        m_maker.join();
    return m_made;
}

EarlyVideoOutput::~EarlyVideoOutput()
{
    releaseCore();
}

void EarlyVideoOutput::releaseCore()
{
    waitUntilMade();
    if (!m_core)
        return;
    if (mpv_render_context *unclaimed = m_core->takeOfferedRenderContext(nullptr)) {
        // libmpv frees the context's GL objects, so the context has to be current.
        const bool current = m_context->makeCurrent(m_surface.get());
        mpv_render_context_free(unclaimed);
        if (current)
            m_context->doneCurrent();
    }
    m_core.reset();
}

void EarlyVideoOutput::adoptInto(QQuickWindow *window)
{
    if (!waitUntilMade())
        return;
    window->setFormat(m_context->format());
    window->setGraphicsDevice(QQuickGraphicsDevice::fromOpenGLContext(m_context.get()));
}

} // namespace tarn
