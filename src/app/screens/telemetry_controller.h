#pragma once
// The frame-rate badge and the network statistics panel: their switches and the values they show,
// sampled at their own rates from what the engine observes.

#include "core/playback_telemetry.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarn {

class MediaEngine;
class PendingTimer;
class Playback;
class ScreenContext;
struct TelemetrySample;

class TelemetryController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    Q_PROPERTY(bool fpsVisible READ fpsVisible NOTIFY fpsVisibleChanged FINAL)
    /// The rate shown, or undefined while unknown.
    Q_PROPERTY(QVariant fps READ fpsForView NOTIFY fpsChanged FINAL)
    Q_PROPERTY(QString fpsText READ fpsText NOTIFY fpsChanged FINAL)
    Q_PROPERTY(bool statsVisible READ statsVisible NOTIFY statsVisibleChanged FINAL)
    /// The panel's five value texts in row order.
    Q_PROPERTY(QStringList statsTexts READ statsTexts NOTIFY statsChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kFpsInterval{500};
    static constexpr std::chrono::milliseconds kStatsInterval{1000};

    /// What the other features say about the rate the picture is shown at.
    struct RateContext
    {
        bool offlineInterpolated = false; // an interpolated file plays: its rate is the target
        bool realtimeInterpolation = false;
        std::optional<double> interpolationTarget; // none: the display's own rate
    };
    using RateContextSource = std::function<RateContext()>;

    TelemetryController(ScreenContext &context, Playback &playback, RateContextSource rateContext,
                        QObject *parent = nullptr);
    ~TelemetryController() override;

    bool fpsVisible() const { return m_fpsVisible; }
    bool statsVisible() const { return m_statsVisible; }
    const std::optional<double> &fps() const { return m_fps; }
    QVariant fpsForView() const;
    QString fpsText() const { return fpsBadgeText(m_fps); }
    const std::optional<PlaybackStats> &playbackStats() const { return m_stats; }
    QStringList statsTexts() const { return playbackStatsTexts(m_stats); }

    Q_INVOKABLE void setFpsVisible(bool visible);
    Q_INVOKABLE void setStatsVisible(bool visible);

    /// Takes a new badge value now (the rate context changed).
    void refreshFps();
    /// Takes a new statistics sample now.
    void refreshStats();
    /// Follows the engine's observed values (once, after the engine exists).
    void bind(MediaEngine *engine);
    void release();

Q_SIGNALS:
    void fpsVisibleChanged();
    void fpsChanged();
    void statsVisibleChanged();
    void statsChanged();

private:
    void observe();
    /// A changed sample is shown at once unless the last refresh was less than `interval` ago;
    /// the periodic refresh shows it then.
    void handleSample();
    void storeFps(std::optional<double> fps);
    void storeStats(std::optional<PlaybackStats> stats);

    ScreenContext &m_context;
    Playback &m_playback;
    RateContextSource m_rateContext;
    bool m_fpsVisible = false;
    bool m_statsVisible = false;
    std::optional<double> m_fps;
    std::optional<PlaybackStats> m_stats;
    std::optional<qint64> m_lastCacheBytes;
    std::optional<std::chrono::milliseconds> m_lastStatsSampleTime;
    std::optional<std::chrono::milliseconds> m_lastFpsRefresh;
    std::optional<std::chrono::milliseconds> m_lastStatsRefresh;
    std::unique_ptr<PendingTimer> m_fpsTimer;
    std::unique_ptr<PendingTimer> m_statsTimer;
};

} // namespace tarn
