#include "video/early_video_output.h"

#include "engine/mpv_core.h"
#include "video/mpv_render_context.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickGraphicsDevice>
#include <QQuickWindow>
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

std::unique_ptr<EarlyVideoOutput> EarlyVideoOutput::create(std::shared_ptr<MpvCore> core)
{
    // Under a render thread the window's context would have to live there.
    if (!core || qgetenv("QSG_RENDER_LOOP") != "basic" ||
        QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return nullptr;
    std::unique_ptr<EarlyVideoOutput> output(new EarlyVideoOutput);
    output->m_core = std::move(core);
    output->m_context = std::make_unique<QOpenGLContext>();
    output->m_context->setFormat(windowFormat());
    if (!output->m_context->create())
        return nullptr;
    output->m_surface = std::make_unique<QOffscreenSurface>();
    output->m_surface->setFormat(output->m_context->format());
    output->m_surface->create();
    if (!output->m_surface->isValid() || !output->m_context->makeCurrent(output->m_surface.get()))
        return nullptr;

    mpv_render_context *renderContext = nullptr;
    const int rc = createMpvRenderContext(output->m_core->handle(), &renderContext);
    output->m_context->doneCurrent();
    if (rc < 0) {
        qWarning("Early video output could not be created: %s", mpv_error_string(rc));
        return nullptr;
    }
    output->m_core->offerRenderContext(renderContext, output->m_context.get());
    return output;
}

EarlyVideoOutput::~EarlyVideoOutput()
{
    releaseCore();
}

void EarlyVideoOutput::releaseCore()
{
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
    window->setFormat(m_context->format());
    window->setGraphicsDevice(QQuickGraphicsDevice::fromOpenGLContext(m_context.get()));
}

} // namespace tarn
