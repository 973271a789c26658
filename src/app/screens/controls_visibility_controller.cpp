/*
 * Decides when the player's controls are shown and when they hide during playback. Playback
 * signals, full-screen changes, pointer movement, hovering and menus update shared state, then
 * usually pass through scheduleHide(), which weighs that state and arms a single timer.
 * Full-screen changes made by the window itself are followed only between bindWindow() and
 * release().
 */
#include "screens/controls_visibility_controller.h"

#include "core/clock.h"
#include "platform/platform.h"
#include "screens/playback.h"
#include "screens/screen_context.h"

namespace tarn {

using namespace std::chrono;

ControlsVisibilityController::ControlsVisibilityController(ScreenContext &context, Playback &playback,
                                                           QObject *parent)
    : QObject(parent), m_context(context), m_playback(playback)
{
    connect(&m_playback, &Playback::playingChanged, this,
            &ControlsVisibilityController::handlePlayingChanged);
    // Sound has nothing to watch: the controls and the title stay while it plays.
    connect(&m_playback, &Playback::tracksChanged, this, [this] {
        if (!m_context.mounted())
            return;
        if (m_playback.audioOnly()) {
            cancelTimer();
            show();
        } else {
            scheduleHide();
        }
    });
    connect(&m_playback, &Playback::completed, this, [this] {
        if (m_context.mounted())
            show();
    });
}

// Defined here because destroying m_hideTimer needs the complete PendingTimer, which the header
// only forward-declares.
ControlsVisibilityController::~ControlsVisibilityController() = default;

bool ControlsVisibilityController::hideTimerPending() const
{
    // scheduleHide() may leave a cancelled timer in place, so a non-null pointer alone does not
    // mean one is pending.
    return m_hideTimer && m_hideTimer->isActive();
}

bool ControlsVisibilityController::pointerHidden() const
{
    return !m_visible && m_playback.isPlaying();
}

void ControlsVisibilityController::bindWindow()
{
    if (WindowFacility *window = m_context.window()) {
        connect(window, &WindowFacility::fullScreenChanged, this,
                &ControlsVisibilityController::handleWindowFullScreen);
    }
}

void ControlsVisibilityController::release()
{
    cancelTimer();
    if (WindowFacility *window = m_context.window())
        disconnect(window, nullptr, this, nullptr);
}

void ControlsVisibilityController::setVisible(bool visible)
{
    if (visible != m_visible) {
        m_visible = visible;
        Q_EMIT visibleChanged();
    }
}

void ControlsVisibilityController::setFullscreen(bool fullscreen)
{
    if (fullscreen != m_fullscreen) {
        m_fullscreen = fullscreen;
        Q_EMIT fullscreenChanged();
    }
}

void ControlsVisibilityController::handlePlayingChanged()
{
    if (!m_context.mounted())
        return;
    if (m_playback.isPlaying()) {
        scheduleHide();
    } else {
        cancelTimer();
        show();
    }
}

void ControlsVisibilityController::toggleFullscreen()
{
    // Computed before the window is called: if the window reports the change during that call,
    // handleWindowFullScreen() has already updated m_fullscreen, and setFullscreen() below then
    // does nothing.
    const bool fullScreen = !m_fullscreen;
    if (WindowFacility *window = m_context.window())
        window->setFullScreen(fullScreen);
    if (!m_context.mounted())
        return;
    if (fullScreen)
        m_holdUntil.reset();
    setFullscreen(fullScreen);
    show();
    scheduleHide();
}

void ControlsVisibilityController::handleWindowFullScreen(bool fullScreen)
{
    // Also drops the window's echo of a change toggleFullscreen() has already recorded.
    if (!m_context.mounted() || fullScreen == m_fullscreen)
        return;
    setFullscreen(fullScreen);
    if (fullScreen) {
        m_holdUntil.reset();
        scheduleHide();
    }
}

void ControlsVisibilityController::show()
{
    if (m_context.mounted())
        setVisible(true);
}

// Restarts the countdown from the current state. The old timer is cancelled before the early
// return, so a pause, an open menu or audio-only media leaves nothing armed.
void ControlsVisibilityController::scheduleHide()
{
    if (m_hideTimer)
        m_hideTimer->cancel();
    if (!m_playback.isPlaying() || m_openMenus > 0 || m_playback.audioOnly())
        return;
    Clock *clock = m_context.clock();
    // A hold delays the countdown rather than replacing it: with a hold until 14000 ms, this timer
    // fires at 14000, clears the hold and calls back in, and the controls hide at 16600.
    if (m_holdUntil && *m_holdUntil > clock->now()) {
        m_hideTimer = clock->singleShot(*m_holdUntil - clock->now(), [this] {
            m_holdUntil.reset();
            scheduleHide();
        });
        return;
    }
    m_holdUntil.reset();
    // Hovering prevents the countdown only in a window; in full screen it runs regardless.
    if (m_fullscreen || (!m_sidePanelHovered && !m_controlsHovered)) {
        m_hideTimer = clock->singleShot(kHideDelay, [this] {
            if (m_context.mounted() && m_playback.isPlaying())
                setVisible(false);
        });
    }
}

void ControlsVisibilityController::cancelTimer()
{
    if (m_hideTimer)
        m_hideTimer->cancel();
    m_hideTimer.reset();
}

void ControlsVisibilityController::holdVisible(int durationMs)
{
    if (!m_context.mounted())
        return;
    const milliseconds until = m_context.clock()->now() + milliseconds(durationMs);
    // A shorter hold never cuts a longer one: with 14000 pending, a 1000 ms request at 11000 gives
    // 12000 and is ignored.
    if (!m_holdUntil || *m_holdUntil < until)
        m_holdUntil = until;
    cancelTimer();
    show();
    scheduleHide();
}

void ControlsVisibilityController::handlePointerActivity()
{
    if (!m_context.mounted())
        return;
    show();
    scheduleHide();
}

void ControlsVisibilityController::handleControlsHover(bool hovered)
{
    // Repeated reports of the same hover state must not restart the countdown.
    if (!m_context.mounted() || hovered == m_controlsHovered)
        return;
    m_controlsHovered = hovered;
    if (hovered) {
        cancelTimer();
        show();
    } else {
        scheduleHide();
    }
}

void ControlsVisibilityController::handleSidePanelHover(bool hovered)
{
    if (!m_context.mounted() || hovered == m_sidePanelHovered)
        return;
    m_sidePanelHovered = hovered;
    if (hovered) {
        cancelTimer();
        show();
        if (m_fullscreen)
            scheduleHide();
    } else {
        scheduleHide();
    }
}

void ControlsVisibilityController::menuOpened()
{
    if (!m_context.mounted())
        return;
    // A count, not a flag, so that with two menus open, closing one still blocks hiding.
    ++m_openMenus;
    cancelTimer();
    show();
}

void ControlsVisibilityController::menuClosed()
{
    // An unmatched close is ignored, which keeps the count from going negative.
    if (!m_context.mounted() || m_openMenus == 0)
        return;
    --m_openMenus;
    scheduleHide();
}

} // namespace tarn
