#include "video/mpv_video_item.h"

#include "engine/mpv_core.h"
#include "engine/mpv_engine.h"
#include "engine/mpv_properties.h"
#include "video/mpv_render_context.h"
#include "video/stage_buffer.h"

#include <QDateTime>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QRunnable>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mpv/render_gl.h>

namespace tarn {

namespace {

// Set by the benchmark: one line on stderr at the first video frame and at every frame drawn.
bool benchReportWanted()
{
    return !qEnvironmentVariableIsEmpty("TARN_BENCH_FIRST_FRAME");
}

// Areas as fractions of the window, equal to the margins' six decimals.
bool sameArea(const QRectF &a, const QRectF &b)
{
    const auto equal = [](qreal x, qreal y) { return std::abs(x - y) <= 1e-6; };
    return equal(a.left(), b.left()) && equal(a.top(), b.top()) && equal(a.right(), b.right()) &&
           equal(a.bottom(), b.bottom());
}

double epochSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

/// Lives on the scene graph's render thread, which is the UI thread under the basic render loop
/// (created there in the item's synchronisation, destroyed there with the scene graph or by a
/// render job). Owns the render context and, while it exists, a reference to the native instance.
class MpvRenderer : public QObject
{
public:
    struct Wanted
    {
        std::shared_ptr<MpvCore> core;
        QPointer<MpvEngine> engine;
        bool visible = false;
        VideoPlacement placement = VideoPlacement::unsent;
        QSize targetSize; // the window in device pixels
        QRect area;       // the item in the window, device pixels from the top left
        // Until the placement is sent: where libmpv puts the picture in what it draws into, as
        // fractions (everywhere, or the area placed ahead of the file).
        QRectF unsentArea{0, 0, 1, 1};
    };

    MpvRenderer(MpvVideoItem *item, QQuickWindow *window, std::shared_ptr<QObject> relay,
                std::shared_ptr<std::atomic<qint64>> framesDrawn)
        : m_item(item), m_window(window), m_relay(std::move(relay)), m_framesDrawn(std::move(framesDrawn)),
          m_benchReport(benchReportWanted())
    {
    }

    // Needs the GL context current: the scene graph's invalidation and render jobs provide it.
    ~MpvRenderer() override { freeContext(); }

    // The UI thread waits while this runs: the only safe moment to take the item's state. The
    // render context is made here where the GL context is already current, so that the first file
    // starts before the frame's own work (glyphs, textures, shaders: 30-60 ms in the first frame).
    void synchronize(Wanted wanted)
    {
        m_wanted = std::move(wanted);
        if (!m_context && contextWanted() && QOpenGLContext::currentContext()) {
            m_window->beginExternalCommands();
            createContext();
            m_window->endExternalCommands();
        }
    }

    // At the start of the window's render pass, before the scene graph draws anything: libmpv
    // draws the picture into the window itself, and the items are drawn over it.
    void render()
    {
        m_window->beginExternalCommands();
        if (m_context && m_core != m_wanted.core)
            freeContext();
        if (!m_context && contextWanted())
            createContext();
        bool pictured = false;
        if (m_context && m_wanted.visible && !m_wanted.targetSize.isEmpty())
            pictured = draw();
        else
            m_stageBuffer.release();
        if (!pictured && m_wanted.visible)
            paintBackdrop();
        m_window->endExternalCommands();
    }

private:
    // libmpv draws into the whole window and keeps to its video margins. Before it has taken them
    // it cannot, and it holds its first frame until that frame has been drawn, answering nothing
    // meanwhile (for 200 ms). So the first frames are drawn at the item's size into a buffer that
    // is copied into place, and the first picture shows in the window's first frame. While the
    // margins are on their way the last such picture is copied again: a frame drawn then might
    // already keep to them.
    // Whether the item's area holds libmpv's drawing (a picture, or its black before the first).
    bool draw()
    {
        QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
        GLint target = 0; // the render pass's framebuffer: the window's, or a grab's
        gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
        const QSize windowSize = m_wanted.targetSize;
        const QRect area = m_wanted.area.intersected(QRect(QPoint(0, 0), windowSize));

        uint64_t flags = 0;
        bool pictured = false;
        if (m_wanted.placement == VideoPlacement::taken) {
            m_stageBuffer.release();
            flags = mpv_render_context_update(m_context);
            renderInto(GLuint(target), windowSize);
            pictured = true;
        } else if (m_wanted.placement == VideoPlacement::unsent && !area.isEmpty()) {
            // Without margins libmpv fills the buffer, made at the item's size. With margins
            // placed ahead for another area (the window came out otherwise) it keeps to them: the
            // buffer is made so large that the part in those margins has the item's size, and
            // that part is copied. Where that would be far larger than the window, the item stays
            // black until libmpv has the new margins.
            const QRectF drawn = m_wanted.unsentArea.isEmpty() ? QRectF(0, 0, 1, 1) : m_wanted.unsentArea;
            const QSize bufferSize(qRound(area.width() / drawn.width()),
                                   qRound(area.height() / drawn.height()));
            const QRect source(
                QPoint(qRound(drawn.x() * bufferSize.width()), qRound(drawn.y() * bufferSize.height())),
                area.size());
            const bool fits = bufferSize.width() <= 2 * std::max(windowSize.width(), 1) &&
                              bufferSize.height() <= 2 * std::max(windowSize.height(), 1);
            if (const GLuint stage = fits ? m_stageBuffer.prepare(gl, bufferSize) : 0) {
                flags = mpv_render_context_update(m_context);
                renderInto(stage, bufferSize);
                m_stageBuffer.markDrawn(source);
                m_stageBuffer.copyInto(gl, GLuint(target), windowSize.height(), area);
                pictured = true;
            }
        } else if (m_wanted.placement == VideoPlacement::sent && m_stageBuffer.holdsPicture()) {
            m_stageBuffer.copyInto(gl, GLuint(target), windowSize.height(), area);
            pictured = true;
        }
        gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
        gl->glViewport(0, 0, windowSize.width(), windowSize.height());

        if (!(flags & MPV_RENDER_UPDATE_FRAME))
            return pictured;
        const qint64 drawn = ++*m_framesDrawn;
        if (m_benchReport)
            std::fprintf(stderr, "TARN_BENCH_FRAME %lld %.3f\n", static_cast<long long>(drawn),
                         epochSeconds());
        if (!m_videoShown) {
            m_videoShown = true;
            if (m_benchReport)
                std::fprintf(stderr, "TARN_BENCH_FIRST_FRAME %.3f\n", epochSeconds());
            post([item = m_item] {
                if (item)
                    item->markVideoShown();
            });
        }
        return pictured;
    }

    // Black where libmpv has not drawn (no output yet, or its margins still on their way), painted
    // under the scene like the picture: a backdrop item over the video would still cover the
    // first picture in the frame that draws it, as the item learns of it only afterwards.
    void paintBackdrop()
    {
        const QRect area = m_wanted.area.intersected(QRect(QPoint(0, 0), m_wanted.targetSize));
        if (area.isEmpty())
            return;
        QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
        QQuickOpenGLUtils::resetOpenGLState();
        gl->glEnable(GL_SCISSOR_TEST);
        // The framebuffer's origin is at the bottom.
        gl->glScissor(area.x(), m_wanted.targetSize.height() - area.bottom() - 1, area.width(),
                      area.height());
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        QQuickOpenGLUtils::resetOpenGLState();
    }

    void renderInto(GLuint framebuffer, QSize size)
    {
        mpv_opengl_fbo fbo{};
        fbo.fbo = int(framebuffer);
        fbo.w = size.width();
        fbo.h = size.height();
        fbo.internal_format = 0;
        // The window's framebuffer has its origin at the bottom; the stage buffer is kept alike.
        int flipY = 1;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        // libmpv expects default GL state and leaves its own; the scene graph re-binds what it
        // needs after the external commands, but not the pass's framebuffer.
        QQuickOpenGLUtils::resetOpenGLState();
        mpv_render_context_render(m_context, params);
        QQuickOpenGLUtils::resetOpenGLState();
    }

    // An instance to show, whose output has not already failed (no retry on every frame).
    bool contextWanted() const { return m_wanted.core && m_wanted.core != m_failedCore; }

    void createContext()
    {
        // One made before the window, in the context the window draws in, is taken over as it is.
        mpv_render_context *context =
            m_wanted.core->takeOfferedRenderContext(QOpenGLContext::currentContext());
        int rc = 0;
        if (!context) {
            QQuickOpenGLUtils::resetOpenGLState();
            rc = createMpvRenderContext(m_wanted.core->handle(), &context);
            QQuickOpenGLUtils::resetOpenGLState();
        }
        if (rc < 0) {
            qWarning("Video output could not be created: %s", mpv_error_string(rc));
            m_failedCore = m_wanted.core; // do not retry on every frame
            return;
        }
        m_context = context;
        m_core = m_wanted.core;
        m_engine = m_wanted.engine;
        m_videoShown = false;
        mpv_render_context_set_update_callback(m_context, &MpvRenderer::onUpdate, this);
        // Requests held for this moment (the first file) go out now, with the output switched
        // on; the UI thread learns of it below once it is free again.
        m_core->releaseHeld(true);
        post([item = m_item, engine = m_engine] {
            if (engine)
                engine->attachVideoOutput();
            if (item)
                item->setReady(true);
        });
    }

    void freeContext()
    {
        if (!m_context)
            return;
        mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
        m_stageBuffer.release();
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
            if (item && item->window())
                item->window()->update();
        });
    }

    const QPointer<MpvVideoItem> m_item; // never reassigned: read from libmpv's thread too
    QQuickWindow *const m_window;
    const std::shared_ptr<QObject> m_relay;
    const std::shared_ptr<std::atomic<qint64>> m_framesDrawn;
    const bool m_benchReport;

    Wanted m_wanted;
    std::shared_ptr<MpvCore> m_failedCore;

    mpv_render_context *m_context = nullptr;
    std::shared_ptr<MpvCore> m_core; // the instance m_context belongs to
    QPointer<MpvEngine> m_engine;
    bool m_videoShown = false;
    StageBuffer m_stageBuffer; // only until libmpv has taken the video margins
};

namespace {

// Deletes a renderer on the render thread, with the GL context current.
class RendererRelease : public QRunnable
{
public:
    explicit RendererRelease(MpvRenderer *renderer) : m_renderer(renderer) {}
    void run() override { delete m_renderer; }

private:
    MpvRenderer *m_renderer;
};

} // namespace

MpvVideoItem::MpvVideoItem(QQuickItem *parent)
    : QQuickItem(parent), m_relay(new QObject, [](QObject *relay) { relay->deleteLater(); }),
      m_framesDrawn(std::make_shared<std::atomic<qint64>>(0))
{
    // A parent given here joins its window before itemChange() reaches this class.
    attachToWindow(window());
}

MpvVideoItem::~MpvVideoItem()
{
    QObject::disconnect(m_disposingConnection);
    scheduleRendererRelease();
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
    m_placedArea = QRectF(); // tell the new engine where its picture goes
    m_placement = VideoPlacement::unsent;
    if (m_mpvEngine)
        m_disposingConnection = connect(m_mpvEngine, &MpvEngine::disposing, this, &MpvVideoItem::releaseCore);
    if (window())
        window()->update();
    Q_EMIT engineChanged();
}

void MpvVideoItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        attachToWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void MpvVideoItem::attachToWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (!window)
        return;
    // Keep the GL context and scene graph when the window is hidden or changes to full screen;
    // losing them would free the render context and end the video.
    window->setPersistentGraphics(true);
    window->setPersistentSceneGraph(true);
    connect(window, &QQuickWindow::beforeSynchronizing, this, &MpvVideoItem::synchronize,
            Qt::DirectConnection);
    connect(window, &QQuickWindow::sceneGraphInvalidated, this, &MpvVideoItem::dropRenderer,
            Qt::DirectConnection);
}

// Render thread, while the UI thread waits.
void MpvVideoItem::synchronize()
{
    QQuickWindow *window = m_window;
    if (!window)
        return;
    if (!m_renderer) {
        m_renderer = new MpvRenderer(this, window, m_relay, m_framesDrawn);
        connect(window, &QQuickWindow::beforeRenderPassRecording, m_renderer, &MpvRenderer::render,
                Qt::DirectConnection);
    }
    const QSizeF windowSize = window->size();
    const qreal ratio = window->effectiveDevicePixelRatio();
    const QRectF area = mapRectToScene(QRectF(0, 0, width(), height()));
    const bool visible = isVisible() && area.width() > 0 && area.height() > 0;
    const QRectF pixels(area.topLeft() * ratio, area.size() * ratio);
    const bool placeable = visible && m_mpvEngine && !windowSize.isEmpty();
    const QRectF placed = placeable
                              ? QRectF(area.x() / windowSize.width(), area.y() / windowSize.height(),
                                       area.width() / windowSize.width(), area.height() / windowSize.height())
                              : QRectF();
    // Margins placed ahead of the file for exactly this area: libmpv draws in place from the
    // first frame on.
    const std::optional<QRectF> ahead = m_mpvEngine ? m_mpvEngine->videoAreaAhead() : std::nullopt;
    if (m_placement == VideoPlacement::unsent && placeable && ahead && sameArea(*ahead, placed)) {
        m_placedArea = placed;
        m_placement = VideoPlacement::taken;
    }
    MpvRenderer::Wanted wanted{
        m_core, m_mpvEngine, visible, m_placement, (windowSize * ratio).toSize(), pixels.toRect()};
    if (ahead)
        wanted.unsentArea = *ahead;
    m_renderer->synchronize(std::move(wanted));

    if (placeable) {
        if (placed != m_placedArea) {
            m_placedArea = placed;
            QMetaObject::invokeMethod(
                this, [this, placed, windowSize] { placeVideo(placed, windowSize); }, Qt::QueuedConnection);
        }
    }
}

// UI thread. libmpv draws into the whole window; its video margins put the picture in our area.
void MpvVideoItem::placeVideo(const QRectF &area, const QSizeF &)
{
    if (!m_mpvEngine)
        return;
    m_mpvEngine->placeVideo(area);
    if (m_placement == VideoPlacement::taken)
        return;
    m_placement = VideoPlacement::sent;
    // libmpv runs requests in order: once a read issued after the margins is answered, the next
    // frame is drawn in place.
    QCoro::connect(m_mpvEngine->readProperty(QLatin1String(mpv::kVideoMarginBottom)), this,
                   [this, engine = m_mpvEngine](const std::optional<QString> &) {
                       if (engine != m_mpvEngine || m_placement != VideoPlacement::sent)
                           return; // the answer of an engine no longer shown
                       m_placement = VideoPlacement::taken;
                       if (window())
                           window()->update();
                   });
}

// Render thread, GL context current: the scene graph is going away.
void MpvVideoItem::dropRenderer()
{
    delete m_renderer;
    m_renderer = nullptr;
}

void MpvVideoItem::releaseResources()
{
    scheduleRendererRelease();
    QQuickItem::releaseResources();
}

void MpvVideoItem::scheduleRendererRelease()
{
    if (!m_renderer)
        return;
    if (m_window)
        m_window->scheduleRenderJob(new RendererRelease(m_renderer), QQuickWindow::BeforeSynchronizingStage);
    else
        delete m_renderer; // no scene graph left to run it on
    m_renderer = nullptr;
}

void MpvVideoItem::releaseCore()
{
    m_core.reset();
    if (window())
        window()->update();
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
