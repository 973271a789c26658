// The frame-rate badge and the network statistics panel: their switches, timers and polls.
#include "screens/player_screen_state.h"

#include "platform/platform.h"

#include <cmath>

namespace tarn {

// An invalid QVariant reaches QML as undefined, which lets a view tell "no rate known" from a rate
// of zero.
QVariant PlayerScreenState::fpsForView() const
{
    return m_fps ? QVariant(*m_fps) : QVariant();
}

// Signals on a change alone, so a poll that reads the same rate again does not disturb the views.
void PlayerScreenState::storeFps(std::optional<double> fps)
{
    if (fps == m_fps)
        return;
    m_fps = fps;
    Q_EMIT fpsChanged();
}

void PlayerScreenState::storePlaybackStats(std::optional<PlaybackStats> stats)
{
    if (stats == m_playbackStats)
        return;
    m_playbackStats = std::move(stats);
    Q_EMIT playbackStatsChanged();
}

std::optional<double> PlayerScreenState::readNumber(const char *name)
{
    return parseMpvNumber(getMpvProperty(QString::fromLatin1(name)));
}

// Zero and negative readings become empty, so callers can move on to their next source. NaN fails
// the comparison and is dropped as well.
std::optional<double> PlayerScreenState::readPositiveNumber(const char *name)
{
    const std::optional<double> value = readNumber(name);
    return value && *value > 0 ? value : std::nullopt;
}

std::optional<double> PlayerScreenState::displayRefreshRate() const
{
    if (!m_window)
        return std::nullopt;
    const std::optional<double> rate = m_window->refreshRate();
    return rate && std::isfinite(*rate) && *rate > 0 ? rate : std::nullopt;
}

// The timer is dropped in both directions. Showing the badge refreshes at once, so it need not
// wait a whole interval for its first value; hiding it clears the value, so an old rate does not
// flash up next time.
void PlayerScreenState::setFpsVisible(bool visible)
{
    if (!m_mounted || visible == m_fpsVisible)
        return;
    rebuild([&] { m_fpsVisible = visible; });
    handlePointerActivity();
    m_fpsTimer.reset();
    if (visible) {
        startTask(refreshFps());
        m_fpsTimer = m_clock->periodic(kFpsInterval, [this] { startTask(refreshFps()); });
    } else {
        storeFps(std::nullopt);
    }
}

void PlayerScreenState::setPlaybackStatsVisible(bool visible)
{
    if (!m_mounted || visible == m_playbackStatsVisible)
        return;
    rebuild([&] { m_playbackStatsVisible = visible; });
    m_statsTimer.reset();
    // The speed estimate starts afresh each time the panel is shown.
    m_lastCacheBytes.reset();
    m_lastStatsSampleTime.reset();
    if (visible) {
        startTask(refreshPlaybackStats());
        m_statsTimer = m_clock->periodic(kStatsInterval, [this] { startTask(refreshPlaybackStats()); });
    } else {
        storePlaybackStats(std::nullopt);
    }
}

// Tries its sources in order and keeps the first that gives a rate: the offline target, the
// display and target together, then the filter chain's estimate and the container's rate. A call
// made while another refresh runs returns at once.
QCoro::Task<void> PlayerScreenState::refreshFps()
{
    if (!m_fpsVisible || m_fpsRefreshRunning)
        co_return;
    QPointer self(this);
    m_fpsRefreshRunning = true;
    std::optional<double> value;
    if (m_experimentalInterpolationActive) {
        // The interpolated file plays at the target whatever libmpv reports.
        value = m_interpolationTarget;
    } else if (m_interpolationEnabled) {
        // With the render API libmpv has no display rate of its own, and once the override is set
        // "display-fps" only echoes it back; the screen's refresh rate is the real display rate.
        std::optional<double> display = displayRefreshRate();
        if (!display)
            display = readPositiveNumber("display-fps");
        if (!display)
            display = readPositiveNumber("estimated-display-fps");
        // Interpolation cannot show more frames than the display does, so the lower rate wins:
        // display 60 and target 120 give 60, display 144 and target 60 give 60. An unknown display
        // gives the target.
        if (!m_interpolationTarget)
            value = display;
        else
            value = display && *display < *m_interpolationTarget ? display : m_interpolationTarget;
    }
    if (!value)
        value = readPositiveNumber("estimated-vf-fps");
    if (!value)
        value = readPositiveNumber("container-fps");
    if (!self)
        co_return;
    m_fpsRefreshRunning = false;
    // The badge may have been hidden since the refresh began; storing then would bring back the
    // value that hiding cleared.
    if (m_mounted && m_fpsVisible)
        storeFps(value);
}

// Gathers one sample for the panel. Each property may be missing, in which case its field stays
// empty and the others are still shown.
QCoro::Task<void> PlayerScreenState::refreshPlaybackStats()
{
    if (!m_playbackStatsVisible || !m_mounted || !m_current || !m_current->isNetwork())
        co_return;
    QPointer self(this);
    PlaybackStats stats;
    stats.cacheSpeed = readNumber("cache-speed");
    // Seconds are rounded to whole milliseconds: 12.3456 becomes 12346.
    if (const auto seconds = readNumber("demuxer-cache-time"))
        stats.cachedDuration = std::chrono::milliseconds(std::llround(*seconds * 1000.0));
    stats.bufferingPercent = readNumber("cache-buffering-state");
    stats.fps = readNumber("estimated-vf-fps");
    // libmpv 0.35 has no "file-cache-bytes"/"demuxer-cache-bytes" properties; the byte counts
    // live in the "demuxer-cache-state" map.
    if (const auto bytes = cachedBytesFromCacheState(getMpvProperty(QStringLiteral("demuxer-cache-state"))))
        stats.cachedBytes = std::llround(*bytes);

    const std::chrono::milliseconds now = m_clock->now();
    // When libmpv gives no speed, it is estimated from the growth in cached bytes since the last
    // sample. That takes two samples, so the first one after the panel opens has no estimate.
    if (!stats.cacheSpeed && stats.cachedBytes && m_lastCacheBytes && m_lastStatsSampleTime)
        stats.cacheSpeed =
            estimateCacheSpeed(*m_lastCacheBytes, *stats.cachedBytes, now - *m_lastStatsSampleTime);

    const std::optional<double> width = readPositiveNumber("width");
    const std::optional<double> height = readPositiveNumber("height");
    // Both sides are needed; with one missing the resolution stays empty.
    if (width && height)
        stats.resolution = QStringLiteral("%1 x %2").arg(std::llround(*width)).arg(std::llround(*height));

    if (!self || !m_mounted || !m_playbackStatsVisible)
        co_return;
    // Stored after the estimate, which needs the previous values. A sample without a byte count
    // clears the baseline, so the next estimate is skipped too.
    m_lastCacheBytes = stats.cachedBytes;
    m_lastStatsSampleTime = now;
    storePlaybackStats(stats);
}

} // namespace tarn
