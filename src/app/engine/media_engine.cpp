// Picture settings and telemetry built on the engine's property access; an engine that knows a
// better way (observing instead of reading) overrides them.
#include "engine/media_engine.h"

#include "core/enhancement_settings.h"
#include "core/playback_telemetry.h"

#include <QTimer>

namespace tarn {

namespace {

constexpr int kTelemetryPollMs = 250;

bool applyAll(MediaEngine &engine, const PropertyMap &settings)
{
    for (const auto &setting : settings) {
        if (!engine.setProperty(setting.first, setting.second))
            return false;
    }
    return true;
}

QString fileNameOf(const QString &path)
{
    return path.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
}

} // namespace

void MediaEngine::applyPlaybackDefaults()
{
    setProperty(QStringLiteral("hwdec"), QStringLiteral("auto-safe"));
    setProperty(QStringLiteral("demuxer-readahead-secs"), QStringLiteral("8"));
}

QCoro::Task<SettingOutcome> MediaEngine::applyScaling(ScalingProfile profile)
{
    PropertyMap settings = standardScalingSettings();
    if (profile.kind == ScalingProfile::Kind::lanczos)
        settings = lanczosSettings();
    else if (profile.kind == ScalingProfile::Kind::shaders)
        settings = shaderPresetSettings(profile.shaderPaths);
    if (!applyAll(*this, settings))
        co_return SettingOutcome::unavailable;
    if (profile.kind == ScalingProfile::Kind::lanczos &&
        getProperty(QStringLiteral("scale")).value_or(QString()).trimmed() !=
            QLatin1String("ewa_lanczossharp"))
        co_return SettingOutcome::notSupported;
    if (profile.kind == ScalingProfile::Kind::shaders) {
        const QString loaded = getProperty(QStringLiteral("glsl-shaders")).value_or(QString());
        for (const QString &path : std::as_const(profile.shaderPaths)) {
            if (!loaded.contains(fileNameOf(path)))
                co_return SettingOutcome::notSupported;
        }
    }
    co_return SettingOutcome::applied;
}

QCoro::Task<SettingOutcome> MediaEngine::applyInterpolation(InterpolationSetting setting)
{
    const PropertyMap settings = setting.enabled
                                     ? interpolationSettingsFor(setting.targetFps, setting.displayRate)
                                     : interpolationOffSettings();
    if (!applyAll(*this, settings))
        co_return SettingOutcome::unavailable;
    if (setting.enabled &&
        getProperty(QStringLiteral("interpolation")).value_or(QString()).trimmed() != QLatin1String("yes"))
        co_return SettingOutcome::notSupported;
    co_return SettingOutcome::applied;
}

QCoro::Task<std::optional<double>> MediaEngine::videoFrameRate()
{
    std::optional<double> rate = parseMpvNumber(getProperty(QStringLiteral("estimated-vf-fps")));
    if (!rate)
        rate = parseMpvNumber(getProperty(QStringLiteral("container-fps")));
    co_return rate;
}

void MediaEngine::setTelemetryObserved(bool observed)
{
    if (!observed) {
        delete m_telemetryPoll;
        m_telemetryPoll = nullptr;
        publishTelemetry({});
        return;
    }
    if (m_telemetryPoll)
        return;
    m_telemetryPoll = new QTimer(this);
    connect(m_telemetryPoll, &QTimer::timeout, this, &MediaEngine::pollTelemetry);
    m_telemetryPoll->start(kTelemetryPollMs);
    pollTelemetry();
}

void MediaEngine::pollTelemetry()
{
    if (!isAlive())
        return;
    const auto number = [this](const char *name) {
        return parseMpvNumber(getProperty(QString::fromLatin1(name)));
    };
    TelemetrySample sample;
    sample.estimatedFps = number("estimated-vf-fps");
    sample.containerFps = number("container-fps");
    sample.displayFps = number("display-fps");
    sample.estimatedDisplayFps = number("estimated-display-fps");
    sample.cacheSpeed = number("cache-speed");
    sample.cachedSeconds = number("demuxer-cache-time");
    sample.bufferingPercent = number("cache-buffering-state");
    sample.cachedBytes = cachedBytesFromCacheState(getProperty(QStringLiteral("demuxer-cache-state")));
    sample.width = number("width");
    sample.height = number("height");
    publishTelemetry(sample);
}

void MediaEngine::publishTelemetry(const TelemetrySample &sample)
{
    if (sample == m_telemetry)
        return;
    m_telemetry = sample;
    Q_EMIT telemetryChanged(m_telemetry);
}

} // namespace tarn
