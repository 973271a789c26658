/*
 * Values reach the badge and the panel by two routes: the engine's change signal, which
 * handleSample() thins out, and one periodic timer for each visible display. Both routes end in
 * refreshFps() or refreshStats(), which read a whole sample from the live engine, derive what to
 * show and pass it to a store method that signals only real changes. The visibility setters start
 * and stop the timers and tell the engine whether anyone is watching. The signal route works only
 * after bind().
 */
#include "screens/telemetry_controller.h"

#include "core/clock.h"
#include "engine/media_engine.h"
#include "screens/playback.h"
#include "screens/screen_context.h"

#include <cmath>

namespace tarn {

namespace {

std::optional<double> positive(const std::optional<double> &value)
{
    // Zero, negative and NaN readings count as unknown, so callers can fall through to their next
    // source.
    return value && *value > 0 ? value : std::nullopt;
}

} // namespace

TelemetryController::TelemetryController(ScreenContext &context, Playback &playback,
                                         RateContextSource rateContext, QObject *parent)
    : QObject(parent), m_context(context), m_playback(playback), m_rateContext(std::move(rateContext))
{
}

// Defined here because the header only forward-declares PendingTimer, and the unique_ptr members
// need the full type to delete it.
TelemetryController::~TelemetryController() = default;

QVariant TelemetryController::fpsForView() const
{
    return m_fps ? QVariant(*m_fps) : QVariant();
}

void TelemetryController::storeFps(std::optional<double> fps)
{
    // A timer tick that finds the same rate ends here, so bindings are not evaluated again for
    // nothing.
    if (fps == m_fps)
        return;
    m_fps = fps;
    Q_EMIT fpsChanged();
}

void TelemetryController::storeStats(std::optional<PlaybackStats> stats)
{
    if (stats == m_stats)
        return;
    m_stats = std::move(stats);
    Q_EMIT statsChanged();
}

void TelemetryController::bind(MediaEngine *engine)
{
    connect(engine, &MediaEngine::telemetryChanged, this, &TelemetryController::handleSample);
}

void TelemetryController::handleSample()
{
    const std::chrono::milliseconds now = m_context.clock()->now();
    // With the last refresh at 1000 ms, a sample at 1300 ms is skipped and one at 1500 ms passes.
    // An empty stamp lets the sample through at once.
    if (m_fpsVisible && (!m_lastFpsRefresh || now - *m_lastFpsRefresh >= kFpsInterval))
        refreshFps();
    if (m_statsVisible && (!m_lastStatsRefresh || now - *m_lastStatsRefresh >= kStatsInterval))
        refreshStats();
}

void TelemetryController::observe()
{
    // Both displays share this one switch: hiding the badge while the panel is open keeps the
    // engine observed.
    if (MediaEngine *engine = m_context.liveEngine())
        engine->setTelemetryObserved(m_fpsVisible || m_statsVisible);
}

void TelemetryController::setFpsVisible(bool visible)
{
    if (!m_context.mounted() || visible == m_fpsVisible)
        return;
    m_fpsVisible = visible;
    Q_EMIT fpsVisibleChanged();
    observe();
    m_fpsTimer.reset();
    // An old stamp could hold back the first real sample after the badge is shown again.
    m_lastFpsRefresh.reset();
    if (visible) {
        refreshFps();
        m_fpsTimer = m_context.clock()->periodic(kFpsInterval, [this] { refreshFps(); });
    } else {
        storeFps(std::nullopt);
    }
}

void TelemetryController::setStatsVisible(bool visible)
{
    if (!m_context.mounted() || visible == m_statsVisible)
        return;
    m_statsVisible = visible;
    Q_EMIT statsVisibleChanged();
    observe();
    m_statsTimer.reset();
    // The speed estimate starts afresh each time the panel is shown.
    m_lastCacheBytes.reset();
    m_lastStatsSampleTime.reset();
    if (visible) {
        refreshStats();
        m_statsTimer = m_context.clock()->periodic(kStatsInterval, [this] { refreshStats(); });
    } else {
        storeStats(std::nullopt);
    }
}

void TelemetryController::refreshFps()
{
    MediaEngine *engine = m_context.liveEngine();
    if (!m_fpsVisible || !m_context.mounted() || !engine)
        return;
    const TelemetrySample sample = engine->telemetry();
    // Until the first values arrive, the next sample shows at once.
    if (sample != TelemetrySample{})
        m_lastFpsRefresh = m_context.clock()->now();
    // An empty source is allowed and means that no interpolation is active.
    const RateContext rate = m_rateContext ? m_rateContext() : RateContext{};
    std::optional<double> value;
    if (rate.offlineInterpolated) {
        // The interpolated file plays at the target whatever the engine reports.
        value = rate.interpolationTarget;
    } else if (rate.realtimeInterpolation) {
        // With the render API the engine has no display rate of its own, and once the override is
        // set its display rate only echoes it back; the screen's refresh rate is the real one.
        std::optional<double> display = m_context.displayRefreshRate();
        if (!display)
            display = positive(sample.displayFps);
        if (!display)
            display = positive(sample.estimatedDisplayFps);
        // The lower rate wins: a 60 Hz display with a target of 120 shows 60, a 144 Hz display
        // shows 120. With the display unknown, the target stands.
        if (!rate.interpolationTarget)
            value = display;
        else
            value = display && *display < *rate.interpolationTarget ? display : rate.interpolationTarget;
    }
    // Also reached in the interpolated modes when neither a target nor a display rate is known.
    if (!value)
        value = positive(sample.estimatedFps);
    if (!value)
        value = positive(sample.containerFps);
    storeFps(value);
}

void TelemetryController::refreshStats()
{
    MediaEngine *engine = m_context.liveEngine();
    if (!m_statsVisible || !m_context.mounted() || !engine || !m_playback.currentIsNetwork())
        return;
    const TelemetrySample sample = engine->telemetry();
    PlaybackStats stats;
    stats.cacheSpeed = sample.cacheSpeed;
    // Rounded to the nearest millisecond: 2.3456 s becomes 2346 ms.
    if (sample.cachedSeconds)
        stats.cachedDuration = std::chrono::milliseconds(std::llround(*sample.cachedSeconds * 1000.0));
    stats.bufferingPercent = sample.bufferingPercent;
    stats.fps = sample.estimatedFps;
    if (sample.cachedBytes)
        stats.cachedBytes = std::llround(*sample.cachedBytes);

    const std::chrono::milliseconds now = m_context.clock()->now();
    if (sample != TelemetrySample{})
        m_lastStatsRefresh = now;
    // The engine's own speed takes precedence. An estimate needs the byte count and time of an
    // earlier sample, so the first sample after showing the panel has none.
    if (!stats.cacheSpeed && stats.cachedBytes && m_lastCacheBytes && m_lastStatsSampleTime)
        stats.cacheSpeed =
            estimateCacheSpeed(*m_lastCacheBytes, *stats.cachedBytes, now - *m_lastStatsSampleTime);

    const std::optional<double> width = positive(sample.width);
    const std::optional<double> height = positive(sample.height);
    if (width && height)
        stats.resolution = QStringLiteral("%1 x %2").arg(std::llround(*width)).arg(std::llround(*height));

    // Saved only after the estimate, which would otherwise compare the sample with itself. A
    // sample without a byte count clears the baseline too.
    m_lastCacheBytes = stats.cachedBytes;
    m_lastStatsSampleTime = now;
    storeStats(stats);
}

void TelemetryController::release()
{
    // Only the timers go; the switches, the stored values and the engine connection stay as they
    // are.
    m_fpsTimer.reset();
    m_statsTimer.reset();
}

} // namespace tarn
