#include "engine/mpv_video_item.h"

#include "engine/mpv_core.h"
#include "engine/mpv_engine.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <cstdio>
#include <mpv/render_gl.h>
#include <vector>

namespace tarn {

namespace {

void *glProcAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

// Set by the benchmark: print one line to stderr when the first video frame has been drawn.
bool benchReportWanted()
{
    return !qEnvironmentVariableIsEmpty("TARN_BENCH_FIRST_FRAME");
}

} // namespace

/// Lives on the render thread (created there, destroyed there by the scene graph). Owns the
/// render context and, while it exists, a reference to the native instance.
class MpvRenderer : public QQuickFramebufferObject::Renderer
{
public:
    MpvRenderer(MpvVideoItem *item, std::shared_ptr<QObject> relay, void *x11Display)
        : m_item(item), m_relay(std::move(relay)), m_x11Display(x11Display),
          m_benchReport(benchReportWanted())
    {
    }

    ~MpvRenderer() override { freeContext(); }

    // The UI thread waits while this runs: the only safe moment to read the item.
    void synchronize(QQuickFramebufferObject *object) override
    {
        auto *item = static_cast<MpvVideoItem *>(object);
        m_wantedCore = item->m_core;
        m_wantedEngine = item->m_mpvEngine;
    }

    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        return new QOpenGLFramebufferObject(size);
    }

    void render() override
    {
        if (m_context && m_core != m_wantedCore)
            freeContext();
        if (!m_context && m_wantedCore && m_wantedCore != m_failedCore)
            createContext();

        QOpenGLFramebufferObject *target = framebufferObject();
        if (!m_context) {
            QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }

        const uint64_t flags = mpv_render_context_update(m_context);
        mpv_opengl_fbo fbo{};
        fbo.fbo = static_cast<int>(target->handle());
        fbo.w = target->width();
        fbo.h = target->height();
        fbo.internal_format = 0;
        // The FBO's texture is shown as is, so the picture must not be flipped.
        int flipY = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        // libmpv expects default GL state; the scene graph may leave its own (blending, scissor,
        // bound buffers) from the items it drew before.
        QQuickOpenGLUtils::resetOpenGLState();
        mpv_render_context_render(m_context, params);
        QQuickOpenGLUtils::resetOpenGLState();

        if (!m_videoShown && (flags & MPV_RENDER_UPDATE_FRAME)) {
            m_videoShown = true;
            if (m_benchReport)
                std::fprintf(stderr, "TARN_BENCH_FIRST_FRAME %.3f\n",
                             double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
            post([item = m_item] {
                if (item)
                    item->markVideoShown();
            });
        }
    }

private:
    void createContext()
    {
        mpv_opengl_init_params glInit{};
        glInit.get_proc_address = &glProcAddress;
        glInit.get_proc_address_ctx = nullptr;
        char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
        std::vector<mpv_render_param> params{{MPV_RENDER_PARAM_API_TYPE, apiType},
                                             {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit}};
        if (m_x11Display)
            params.push_back({MPV_RENDER_PARAM_X11_DISPLAY, m_x11Display});
        params.push_back({MPV_RENDER_PARAM_INVALID, nullptr});

        mpv_render_context *context = nullptr;
        const int rc = mpv_render_context_create(&context, m_wantedCore->handle(), params.data());
        if (rc < 0) {
            qWarning("Video output could not be created: %s", mpv_error_string(rc));
            m_failedCore = m_wantedCore; // do not retry on every frame
            return;
        }
        m_context = context;
        m_core = m_wantedCore;
        m_engine = m_wantedEngine;
        m_videoShown = false;
        mpv_render_context_set_update_callback(m_context, &MpvRenderer::onUpdate, this);
        post([item = m_item, engine = m_engine] {
            if (engine)
                engine->attachVideoOutput();
            if (item)
                item->setReady(true);
        });
    }

    // Needs the GL context current, which holds in render() and when the scene graph destroys
    // its nodes.
    void freeContext()
    {
        if (!m_context)
            return;
        mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
        mpv_render_context_free(m_context);
        m_context = nullptr;
        post([item = m_item, engine = m_engine] {
            if (engine)
                engine->detachVideoOutput();
            if (item)
                item->setReady(false);
        });
        m_engine.clear();
        m_core.reset(); // may destroy the instance, now that no context refers to it
    }

    template <typename F> void post(F &&call)
    {
        QMetaObject::invokeMethod(m_relay.get(), std::forward<F>(call), Qt::QueuedConnection);
    }

    // Called on a libmpv thread; must not call libmpv. Until the callback is cleared in
    // freeContext() this renderer, its relay and the item pointer's control block are alive.
    static void onUpdate(void *context)
    {
        auto *self = static_cast<MpvRenderer *>(context);
        self->post([item = self->m_item] {
            if (item)
                item->update();
        });
    }

    const QPointer<MpvVideoItem> m_item; // never reassigned: read from libmpv's thread too
    const std::shared_ptr<QObject> m_relay;
    void *const m_x11Display;
    const bool m_benchReport;

    std::shared_ptr<MpvCore> m_wantedCore;
    QPointer<MpvEngine> m_wantedEngine;
    std::shared_ptr<MpvCore> m_failedCore;

    mpv_render_context *m_context = nullptr;
    std::shared_ptr<MpvCore> m_core; // the instance m_context belongs to
    QPointer<MpvEngine> m_engine;
    bool m_videoShown = false;
};

MpvVideoItem::MpvVideoItem(QQuickItem *parent)
    : QQuickFramebufferObject(parent), m_relay(new QObject, [](QObject *relay) { relay->deleteLater(); })
{
}

MpvVideoItem::~MpvVideoItem()
{
    QObject::disconnect(m_disposingConnection);
}

void MpvVideoItem::useOpenGl()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

void MpvVideoItem::setEngine(MediaEngine *engine)
{
    if (engine == m_engine)
        return;
    QObject::disconnect(m_disposingConnection);
    m_engine = engine;
    m_mpvEngine = qobject_cast<MpvEngine *>(engine);
    m_core = m_mpvEngine ? m_mpvEngine->core() : nullptr;
    if (m_mpvEngine)
        m_disposingConnection = connect(m_mpvEngine, &MpvEngine::disposing, this, &MpvVideoItem::releaseCore);
    update();
    Q_EMIT engineChanged();
}

QQuickFramebufferObject::Renderer *MpvVideoItem::createRenderer() const
{
    // Runs on the render thread while the UI thread waits.
    void *display = nullptr;
#if QT_CONFIG(xcb)
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        display = x11->display();
#endif
    return new MpvRenderer(const_cast<MpvVideoItem *>(this), m_relay, display);
}

void MpvVideoItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    // Keep the GL context and scene graph when the window is hidden or changes to full screen;
    // losing them would free the render context and end the video.
    if (change == ItemSceneChange && value.window) {
        value.window->setPersistentGraphics(true);
        value.window->setPersistentSceneGraph(true);
    }
    QQuickFramebufferObject::itemChange(change, value);
}

void MpvVideoItem::releaseCore()
{
    m_core.reset();
    update();
}

void MpvVideoItem::setReady(bool ready)
{
    if (ready == m_ready)
        return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

void MpvVideoItem::markVideoShown()
{
    if (m_videoShown)
        return;
    m_videoShown = true;
    Q_EMIT videoShownChanged();
}

} // namespace tarn
