#pragma once

#include "engine/media_engine.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace tarn {

class MpvCore;
class MpvEngine;

/// Draws the frames of an MpvEngine into the Qt Quick scene through libmpv's OpenGL render API.
///
/// The item only borrows the engine (set `engine` from QML). Its renderer, on the render thread,
/// creates the render context on its first frame and then switches the engine's video output to
/// it; the picture keeps its aspect inside the item with black bars. The renderer frees the
/// context when the engine is disposed or replaced, or when the scene graph goes away, and holds
/// the engine's native instance until then (libmpv requires that order).
///
/// With another MediaEngine (a test fake) the item stays black.
///
/// Requires the OpenGL graphics API: call useOpenGl() before the first window exists.
class MpvVideoItem : public QQuickFramebufferObject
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

    Renderer *createRenderer() const override;

Q_SIGNALS:
    void engineChanged();
    void readyChanged();
    void videoShownChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    friend class MpvRenderer;

    void releaseCore();
    void setReady(bool ready);
    void markVideoShown();

    // UI thread; the renderer copies them in synchronize(), while the UI thread waits.
    QPointer<MediaEngine> m_engine;
    QPointer<MpvEngine> m_mpvEngine;
    std::shared_ptr<MpvCore> m_core;
    QMetaObject::Connection m_disposingConnection;
    bool m_ready = false;
    bool m_videoShown = false;
    // A plain object on the UI thread through which the render and libmpv threads post calls
    // back; shared with the renderer so that it outlives the item if the renderer goes last.
    std::shared_ptr<QObject> m_relay;
};

} // namespace tarn
