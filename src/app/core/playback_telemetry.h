#pragma once
// Values of the frame-rate badge and the network statistics panel.

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace tarn {

/// One statistics sample; every value may be unknown.
struct PlaybackStats
{
    std::optional<double> cacheSpeed; // bytes per second
    std::optional<qint64> cachedBytes;
    std::optional<std::chrono::milliseconds> cachedDuration;
    std::optional<double> bufferingPercent;
    std::optional<double> fps;
    std::optional<QString> resolution; // "1920 x 1080"

    bool operator==(const PlaybackStats &) const = default;
};

/// The download speed between two samples: bytes per second, 0 when the cache shrank, at most
/// 10^12; nullopt when no time passed.
std::optional<double> estimateCacheSpeed(qint64 previousBytes, qint64 bytes,
                                         std::chrono::milliseconds elapsed);

/// "512 B", "1.5 KB", "1.0 MB", "3.00 GB"; negative counts as 0.
QString formatByteValue(double bytes);

/// The badge's text: "FPS 59.9", or "FPS --".
QString fpsBadgeText(std::optional<double> fps);

/// The panel's five value texts in row order (speed, cached, buffering, picture, frame rate),
/// "--" for each unknown value (each half of the cached row on its own).
QStringList playbackStatsTexts(const std::optional<PlaybackStats> &stats);

} // namespace tarn
