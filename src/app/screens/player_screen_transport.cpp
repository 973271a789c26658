// Playback transport, keyboard, stage taps, full screen and the controls' auto-hide.
#include "screens/player_screen_state.h"

#include "platform/platform.h"

#include <QtGlobal>

namespace tarn {

using namespace std::chrono;

QCoro::Task<void> PlayerScreenState::togglePlayback()
{
    // With nothing open, the play command becomes a choice of a local file, and this call does not
    // toggle anything afterwards.
    if (!m_current) {
        co_await pickLocalMedia();
        co_return;
    }
    if (m_player && m_player->isAlive())
        m_player->playOrPause();
}

QCoro::Task<void> PlayerScreenState::seekBy(microseconds delta)
{
    // The sum may lie outside the file, and seekTo brings it back: at 3 s, a step of -5 s gives -2
    // s, which becomes 0.
    co_await seekTo(m_position + delta);
}

QCoro::Task<void> PlayerScreenState::seekTo(microseconds target)
{
    if (!m_current || !m_player || !m_player->isAlive())
        co_return;
    microseconds destination = target;
    // The upper limit counts only when the duration is above zero; otherwise a forward target
    // passes through unchanged. With a duration of 60 s, a target of 65 s becomes 60 s.
    if (m_duration > 0us && target > m_duration)
        destination = m_duration;
    else if (target < 0us)
        destination = 0us;
    // The cast drops the part below a millisecond, so 1999 microseconds seeks to 1 ms.
    m_player->seek(duration_cast<milliseconds>(destination));
    co_return;
}

QCoro::Task<void> PlayerScreenState::setVolume(double volume)
{
    const double clamped = std::clamp(volume, 0.0, 100.0);
    // Zero is not recorded, so m_lastVolume keeps the last audible level for toggleMute to return
    // to. It is recorded even when there is no live player.
    if (clamped > 0)
        m_lastVolume = clamped;
    if (m_player && m_player->isAlive())
        m_player->setVolume(clamped);
    co_return;
}

QCoro::Task<void> PlayerScreenState::toggleMute()
{
    // At volume 35, the first call stores 35 and sets 0. Once m_volume reads 0, the next call sets
    // 35 again.
    if (m_volume > 0) {
        m_lastVolume = m_volume;
        co_await setVolume(0);
    } else {
        co_await setVolume(m_lastVolume);
    }
}

QCoro::Task<void> PlayerScreenState::setRate(double rate)
{
    if (m_player && m_player->isAlive())
        m_player->setRate(rate);
    co_return;
}

void PlayerScreenState::toggleFullscreen()
{
    const bool fullScreen = !m_isFullscreen;
    // The window is asked before the mounted check, so it switches even when the screen's own
    // state is left alone.
    if (m_window)
        m_window->setFullScreen(fullScreen);
    if (!m_mounted)
        return;
    // An earlier hold would delay hiding in full screen, so it is dropped and the ordinary
    // countdown applies.
    if (fullScreen)
        m_controlsHoldUntil.reset();
    rebuild([&] {
        m_isFullscreen = fullScreen;
        m_controlsVisible = true;
    });
    scheduleControlsHide();
}

// Takes over a state the window reports, without calling the window again. A report that matches
// m_isFullscreen, such as the echo of toggleFullscreen, changes nothing.
void PlayerScreenState::handleWindowFullScreen(bool fullScreen)
{
    if (!m_mounted || fullScreen == m_isFullscreen)
        return;
    if (fullScreen) {
        rebuild([&] { m_isFullscreen = true; });
        m_controlsHoldUntil.reset();
        scheduleControlsHide();
    } else {
        rebuild([&] { m_isFullscreen = false; });
    }
}

// True means that the key is one of ours, not that the command had an effect: a seek key with
// nothing open still returns true.
bool PlayerScreenState::handleKeyEvent(int key)
{
    switch (key) {
    case Qt::Key_Space:
        requestTogglePlayback();
        return true;
    case Qt::Key_Left:
        startTask(seekBy(-duration_cast<microseconds>(kSeekStep)));
        return true;
    case Qt::Key_Right:
        startTask(seekBy(duration_cast<microseconds>(kSeekStep)));
        return true;
    case Qt::Key_Up:
        // The step may go past 100, or below 0 for the down key; setVolume clamps both.
        startTask(setVolume(m_volume + kVolumeStep));
        return true;
    case Qt::Key_Down:
        startTask(setVolume(m_volume - kVolumeStep));
        return true;
    case Qt::Key_M:
        startTask(toggleMute());
        return true;
    case Qt::Key_F:
    case Qt::Key_F11:
        toggleFullscreen();
        return true;
    case Qt::Key_Escape:
        // Escape is claimed only in full screen, so that in a window the caller can use it for
        // something else.
        if (!m_isFullscreen)
            return false;
        toggleFullscreen();
        return true;
    default:
        return false;
    }
}

QCoro::Task<void> PlayerScreenState::handleStageTap()
{
    // A tap on an empty stage must do nothing; without this check togglePlayback would open the
    // file choice.
    if (!m_current)
        co_return;
    handlePointerActivity();
    co_await togglePlayback();
}

void PlayerScreenState::showControls()
{
    if (!m_controlsVisible)
        rebuild([&] { m_controlsVisible = true; });
}

// Restarts the countdown that hides the controls. The previous timer is cancelled first, so at
// most one is pending, and while playback is stopped none is set and the controls stay.
void PlayerScreenState::scheduleControlsHide()
{
    if (m_controlsHideTimer)
        m_controlsHideTimer->cancel();
    if (!m_isPlaying)
        return;
    // While a hold lasts, the timer only waits out its remainder and then comes back here for the
    // ordinary delay. With a hold of 3000 ms of which 1000 ms have passed, that is 2000 ms plus
    // kControlsHideDelay.
    if (m_controlsHoldUntil && *m_controlsHoldUntil > m_clock->now()) {
        m_controlsHideTimer = m_clock->singleShot(*m_controlsHoldUntil - m_clock->now(), [this] {
            m_controlsHoldUntil.reset();
            scheduleControlsHide();
        });
        return;
    }
    m_controlsHoldUntil.reset();
    // In a window, a pointer over the controls or the side panel keeps them visible, as no timer
    // is set. Full screen ignores both hovers, so a resting pointer does not stop the hiding.
    if (m_isFullscreen || (!m_sidePanelHovered && !m_controlsHovered)) {
        m_controlsHideTimer = m_clock->singleShot(kControlsHideDelay, [this] {
            // Playback may have stopped or the screen gone during the delay, so both are checked
            // again when the timer fires.
            if (m_mounted && m_isPlaying)
                rebuild([&] { m_controlsVisible = false; });
        });
    }
}

void PlayerScreenState::cancelControlsTimer()
{
    if (m_controlsHideTimer)
        m_controlsHideTimer->cancel();
    m_controlsHideTimer.reset();
}

void PlayerScreenState::holdControlsVisible(int durationMs)
{
    if (!m_mounted)
        return;
    const milliseconds until = m_clock->now() + milliseconds(durationMs);
    // A hold can only be extended: asking for 1000 ms while 3000 ms remain keeps the later end.
    if (!m_controlsHoldUntil || *m_controlsHoldUntil < until)
        m_controlsHoldUntil = until;
    cancelControlsTimer();
    showControls();
    scheduleControlsHide();
}

void PlayerScreenState::handlePointerActivity()
{
    if (!m_mounted)
        return;
    showControls();
    scheduleControlsHide();
}

void PlayerScreenState::handleControlsHover(bool hovered)
{
    if (!m_mounted || hovered == m_controlsHovered)
        return;
    m_controlsHovered = hovered;
    if (hovered) {
        // Entering cancels the countdown and starts none, so the controls stay until the pointer
        // leaves or another event schedules hiding.
        cancelControlsTimer();
        showControls();
    } else {
        scheduleControlsHide();
    }
}

void PlayerScreenState::handleSidePanelHover(bool hovered)
{
    if (!m_mounted || hovered == m_sidePanelHovered)
        return;
    m_sidePanelHovered = hovered;
    if (hovered) {
        cancelControlsTimer();
        showControls();
        // Full screen does not let the panel hold the controls, so the countdown cancelled above
        // has to be started again.
        if (m_isFullscreen)
            scheduleControlsHide();
    } else {
        scheduleControlsHide();
    }
}

// Like the other request methods below, starts the flow through startTask and returns without a
// result, for callers that cannot await.
void PlayerScreenState::requestTogglePlayback()
{
    startTask(togglePlayback());
}

void PlayerScreenState::requestSeekBy(double deltaMs)
{
    // Fractions of a millisecond survive here: 1.5 becomes 1500 microseconds. The cast to an
    // integer cuts towards zero.
    startTask(seekBy(microseconds(qint64(deltaMs * 1000.0))));
}

void PlayerScreenState::requestSeekTo(double targetMs)
{
    // The timeline seeks to whole milliseconds.
    startTask(seekTo(milliseconds(qRound64(targetMs))));
}

void PlayerScreenState::requestVolume(double volume)
{
    startTask(setVolume(volume));
}

void PlayerScreenState::requestToggleMute()
{
    startTask(toggleMute());
}

void PlayerScreenState::requestRate(double rate)
{
    startTask(setRate(rate));
}

void PlayerScreenState::requestStageTap()
{
    startTask(handleStageTap());
}

void PlayerScreenState::requestPickLocalMedia()
{
    startTask(pickLocalMedia());
}

// These are the rates on offer; setRate does not check its argument against them.
QVariantList PlayerScreenState::rates()
{
    return {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
}

} // namespace tarn
