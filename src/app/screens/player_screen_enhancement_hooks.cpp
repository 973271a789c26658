// Hooks that the enhancement, telemetry and seek-preview features fill in. Until a feature lands its
// hook leaves the engine as it is.
#include "screens/player_screen_state.h"

namespace tarn {

QCoro::Task<void> PlayerScreenState::reapplyEnhancements()
{
    co_return;
}

QCoro::Task<void> PlayerScreenState::refreshFps()
{
    co_return;
}

QCoro::Task<void> PlayerScreenState::discardAiSuperResolutionOutput()
{
    co_return;
}

QCoro::Task<void> PlayerScreenState::discardExperimentalOutput()
{
    co_return;
}

QCoro::Task<void> PlayerScreenState::disableAiSuperResolution()
{
    co_return;
}

QCoro::Task<void> PlayerScreenState::disableExperimentalInterpolation()
{
    co_return;
}

QCoro::Task<void> PlayerScreenState::recoverFromShaderSuperResolution(QString errorText)
{
    rebuild([&] {
        m_errorText = errorText;
        m_loading = false;
        m_controlsVisible = true;
    });
    co_return;
}

void PlayerScreenState::setPlaybackStatsVisible(bool visible)
{
    rebuild([&] { m_playbackStatsVisible = visible; });
}

void PlayerScreenState::clearThumbnailCache()
{
}

} // namespace tarn
