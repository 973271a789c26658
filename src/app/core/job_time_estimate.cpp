/*
 * Turns a job's remaining seconds into a short Chinese phrase, and projects a stage's whole length
 * from the time spent and the fraction done.
 */
#include "job_time_estimate.h"

#include <algorithm>
#include <cmath>

namespace tarn {

QString remainingTimeText(std::chrono::seconds left)
{
    const qint64 s = std::max<qint64>(0, left.count());
    if (s < 60) {
        // Counted in fives: a seconds figure that jumps about reads as noise.
        const qint64 rounded = std::max<qint64>(5, (s + 4) / 5 * 5);
        // 56 to 59 s round up to 60, which reads as one minute.
        return rounded >= 60 ? QStringLiteral("剩余约 1 分钟") : QStringLiteral("剩余约 %1 秒").arg(rounded);
    }
    // Rounds to the nearest minute: 89 s gives 1, 90 s gives 2. Hours start at 90 minutes, shown
    // as 1 小时 30 分钟.
    const qint64 minutes = (s + 30) / 60;
    if (minutes < 90)
        return QStringLiteral("剩余约 %1 分钟").arg(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    return rest == 0 ? QStringLiteral("剩余约 %1 小时").arg(hours)
                     : QStringLiteral("剩余约 %1 小时 %2 分钟").arg(hours).arg(rest);
}

std::optional<std::chrono::duration<double>> StageTimer::projectedLength(double fraction,
                                                                         Clock::time_point now,
                                                                         std::chrono::duration<double> settle,
                                                                         double minimumFraction) const
{
    const std::chrono::duration<double> spent = elapsed(now);
    if (!std::isfinite(fraction) || fraction < minimumFraction || fraction <= 0 || spent < settle)
        return std::nullopt;
    // 30 s spent at 0.25 projects 120 s; capping the fraction at 1 keeps the result from falling
    // below the time spent.
    return spent / std::min(fraction, 1.0);
}

} // namespace tarn
