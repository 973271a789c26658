#pragma once
// Whether the controls bar shows, full screen, and the auto-hide while playing.

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace tarn {

class PendingTimer;
class Playback;
class ScreenContext;

class ControlsVisibilityController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    Q_PROPERTY(bool visible READ visible NOTIFY visibleChanged FINAL)
    Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY fullscreenChanged FINAL)
    /// The pointer over the stage goes with the controls: hidden while they are hidden over
    /// playing media (they never hide while paused or while a menu is open).
    Q_PROPERTY(bool pointerHidden READ pointerHidden NOTIFY visibleChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kHideDelay{2600};
    static constexpr std::chrono::milliseconds kDefaultHold{4000};

    ControlsVisibilityController(ScreenContext &context, Playback &playback, QObject *parent = nullptr);
    ~ControlsVisibilityController() override;

    bool visible() const { return m_visible; }
    bool fullscreen() const { return m_fullscreen; }
    bool pointerHidden() const;
    bool holdPending() const { return m_holdUntil.has_value(); }
    bool hideTimerPending() const;

    Q_INVOKABLE void toggleFullscreen();
    /// Keeps the controls shown for `durationMs` even while playing.
    Q_INVOKABLE void holdVisible(int durationMs = int(kDefaultHold.count()));
    Q_INVOKABLE void handlePointerActivity();
    Q_INVOKABLE void handleControlsHover(bool hovered);
    Q_INVOKABLE void handleSidePanelHover(bool hovered);
    /// A menu holds the controls shown from its opening to its closing.
    Q_INVOKABLE void menuOpened();
    Q_INVOKABLE void menuClosed();

    void show();
    void scheduleHide();
    void cancelTimer();
    /// Follows the window's own full-screen changes and the playback state.
    void bindWindow();
    void release();

Q_SIGNALS:
    void visibleChanged();
    void fullscreenChanged();

private:
    void setVisible(bool visible);
    void setFullscreen(bool fullscreen);
    void handlePlayingChanged();
    void handleWindowFullScreen(bool fullScreen);

    ScreenContext &m_context;
    Playback &m_playback;
    bool m_visible = true;
    bool m_fullscreen = false;
    bool m_controlsHovered = false;
    bool m_sidePanelHovered = false;
    int m_openMenus = 0;
    // An absolute time on the context's clock, not a remaining duration.
    std::optional<std::chrono::milliseconds> m_holdUntil;
    std::unique_ptr<PendingTimer> m_hideTimer;
};

} // namespace tarn
