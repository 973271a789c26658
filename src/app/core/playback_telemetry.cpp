#include "core/playback_telemetry.h"

#include "core/media_utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace tarn {

namespace {

const QString kNone = QStringLiteral("--");

} // namespace

std::optional<double> parseMpvNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> cachedBytesFromCacheState(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const QJsonObject state = QJsonDocument::fromJson(text->toUtf8()).object();
    for (const char *key : {"file-cache-bytes", "total-bytes"}) {
        const QJsonValue value = state.value(QLatin1String(key));
        if (value.isDouble() && std::isfinite(value.toDouble()))
            return value.toDouble();
    }
    return std::nullopt;
}

std::optional<double> estimateCacheSpeed(qint64 previousBytes, qint64 bytes,
                                         std::chrono::milliseconds elapsed)
{
    if (elapsed.count() <= 0)
        return std::nullopt;
    const double speed = double(bytes - previousBytes) * 1000.0 / double(elapsed.count());
    return std::clamp(speed, 0.0, 1e12);
}

QString formatByteValue(double bytes)
{
    const double v = bytes < 0 || std::isnan(bytes) ? 0.0 : bytes;
    constexpr double kKb = 1024.0;
    constexpr double kMb = 1024.0 * 1024.0;
    constexpr double kGb = 1024.0 * 1024.0 * 1024.0;
    if (v >= kGb)
        return QString::number(v / kGb, 'f', 2) + QStringLiteral(" GB");
    if (v >= kMb)
        return QString::number(v / kMb, 'f', 1) + QStringLiteral(" MB");
    if (v >= kKb)
        return QString::number(v / kKb, 'f', 1) + QStringLiteral(" KB");
    return QString::number(v, 'f', 0) + QStringLiteral(" B");
}

QString fpsBadgeText(std::optional<double> fps)
{
    return fps ? QStringLiteral("FPS ") + QString::number(*fps, 'f', 1) : QStringLiteral("FPS --");
}

QStringList playbackStatsTexts(const std::optional<PlaybackStats> &stats)
{
    if (!stats)
        return {kNone, kNone + QStringLiteral(" · ") + kNone, kNone, kNone, kNone};
    const QString speed =
        stats->cacheSpeed ? formatByteValue(*stats->cacheSpeed) + QStringLiteral("/s") : kNone;
    const QString cachedSize = stats->cachedBytes ? formatByteValue(double(*stats->cachedBytes)) : kNone;
    const QString cachedTime = stats->cachedDuration ? formatDuration(*stats->cachedDuration) : kNone;
    const QString buffering = stats->bufferingPercent
                                  ? QString::number(*stats->bufferingPercent, 'f', 0) + QStringLiteral("%")
                                  : kNone;
    const QString fps = stats->fps ? QString::number(*stats->fps, 'f', 1) + QStringLiteral(" FPS") : kNone;
    return {speed, cachedSize + QStringLiteral(" · ") + cachedTime, buffering,
            stats->resolution.value_or(kNone), fps};
}

} // namespace tarn
