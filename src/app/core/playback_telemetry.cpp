/*
 * Turns playback measurements into display text. estimateCacheSpeed derives a byte rate from two
 * cache sizes, and playbackStatsTexts formats a whole sample with the help of formatByteValue. An
 * unknown value travels as an empty optional and becomes a placeholder only when the text is
 * built, so a measured zero stays distinct from no measurement.
 */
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

std::optional<double> estimateCacheSpeed(qint64 previousBytes, qint64 bytes,
                                         std::chrono::milliseconds elapsed)
{
    if (elapsed.count() <= 0)
        return std::nullopt;
    // The factor 1000 turns milliseconds into seconds: growing from 1000 to 3000 bytes in 500 ms
    // gives 2000 * 1000 / 500 = 4000.
    const double speed = double(bytes - previousBytes) * 1000.0 / double(elapsed.count());
    return std::clamp(speed, 0.0, 1e12);
}

QString formatByteValue(double bytes)
{
    // NaN compares false with everything, so the sign test alone would let it through.
    const double v = bytes < 0 || std::isnan(bytes) ? 0.0 : bytes;
    constexpr double kKb = 1024.0;
    constexpr double kMb = 1024.0 * 1024.0;
    constexpr double kGb = 1024.0 * 1024.0 * 1024.0;
    // The unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575 is still below kMb
    // and gives "1024.0 KB".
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
    // Five texts here too, so each row keeps its index.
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
