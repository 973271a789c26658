#pragma once

#include "engine/media_engine.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <memory>

namespace tarn {

/// How far libmpv has got with the item's place in the window (its video margins).
enum class VideoPlacement {
    unsent, // libmpv draws as if the window were the item
    sent,   // on its way: libmpv may or may not draw into the item's place yet
    taken,  // libmpv draws into the item's place in the window
};

class MpvCore;
class MpvEngine;
class MpvRenderer;

/// Draws the frames of an MpvEngine straight into the window through libmpv's OpenGL render API.
///
/// libmpv renders at the start of the window's render pass, before the scene graph draws its
/// items, with the picture placed in this item's rectangle (kept to its aspect, black bars). There
/// is no texture of our own and no copy: a new video frame costs libmpv's drawing plus whatever the
/// scene graph draws over it. The price is a contract with the rest of the scene:
/// - everything drawn over the item's rectangle must leave it transparent where the video should
///   show (no opaque background under the video);
/// - libmpv clears the whole window to black behind the scene, so the window's area outside this
///   item must be covered by opaque items.
///
/// The item only borrows the engine (set `engine` from QML). Its renderer, on the render thread,
/// creates the render context on the first frame and then switches the engine's video output to
/// it. The renderer frees the context when the engine is disposed or replaced, or when the scene
/// graph goes away, and holds the engine's native instance until then (libmpv requires that order).
/// While the item is hidden nothing is drawn.
///
/// With another MediaEngine (a test fake) the item draws nothing.
///
/// Requires the OpenGL graphics API: call useOpenGl() before the first window exists.
class MpvVideoItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tarn::MediaEngine *engine READ engine WRITE setEngine NOTIFY engineChanged FINAL)
    /// True while the render context exists and the engine's video goes to this item. Open the
    /// first media after this turns true, so that its video starts on this item.
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged FINAL)
    /// True once a frame of video (not just the black background) has been drawn.
    Q_PROPERTY(bool videoShown READ isVideoShown NOTIFY videoShownChanged FINAL)

public:
    explicit MpvVideoItem(QQuickItem *parent = nullptr);
    ~MpvVideoItem() override;

    /// Selects OpenGL for Qt Quick. Must run before the first QQuickWindow is created.
    static void useOpenGl();

    MediaEngine *engine() const { return m_engine; }
    void setEngine(MediaEngine *engine);
    bool isReady() const { return m_ready; }
    bool isVideoShown() const { return m_videoShown; }
    /// Video frames drawn so far (each new frame of the video counts once; repaints of the same
    /// frame do not). Lets a measurement tell a cheaper frame from a dropped one.
    qint64 framesDrawn() const { return m_framesDrawn->load(); }

Q_SIGNALS:
    void engineChanged();
    void readyChanged();
    void videoShownChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void releaseResources() override;

private:
    friend class MpvRenderer;

    void attachToWindow(QQuickWindow *window);
    void synchronize();
    void dropRenderer();
    void scheduleRendererRelease();
    void releaseCore();
    void setReady(bool ready);
    void markVideoShown();
    void placeVideo(const QRectF &area, const QSizeF &windowSize);

    // UI thread; the renderer copies them in synchronize(), while the UI thread waits.
    QPointer<MediaEngine> m_engine;
    QPointer<MpvEngine> m_mpvEngine;
    std::shared_ptr<MpvCore> m_core;
    QMetaObject::Connection m_disposingConnection;
    bool m_ready = false;
    bool m_videoShown = false;
    QRectF m_placedArea; // the video's area, as fractions of the window, last sent to libmpv
    // Whether libmpv has taken the first placement: until then a frame drawn into the window would
    // fill all of it. Written on the UI thread, read in synchronize() while the UI thread waits.
    VideoPlacement m_placement = VideoPlacement::unsent;
    QPointer<QQuickWindow> m_window;

    // Render thread: created in synchronize(), destroyed with the scene graph or by a render job.
    MpvRenderer *m_renderer = nullptr;

    // A plain object on the UI thread through which the render and libmpv threads post calls
    // back; shared with the renderer so that it outlives the item if the renderer goes last.
    std::shared_ptr<QObject> m_relay;
    std::shared_ptr<std::atomic<qint64>> m_framesDrawn;
};

} // namespace tarn
