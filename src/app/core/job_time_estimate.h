#pragma once
// The time an offline job still needs, from how fast its current stage has gone so far.

#include <QString>
#include <chrono>
#include <optional>

namespace tarn {

/// "剩余约 14 分钟", "剩余约 40 秒", "剩余约 2 小时 5 分钟".
QString remainingTimeText(std::chrono::seconds left);

/// Times one stage of a job from its start.
class StageTimer
{
public:
    using Clock = std::chrono::steady_clock;

    explicit StageTimer(Clock::time_point start = Clock::now()) : m_start(start) {}

    std::chrono::duration<double> elapsed(Clock::time_point now = Clock::now()) const
    {
        return now - m_start;
    }

    /// The stage's whole length, projected from `fraction` (0..1) done by `now`; nothing until
    /// the stage has run for `settle` and done at least `minimumFraction`, before which the pace
    /// says too little.
    std::optional<std::chrono::duration<double>>
    projectedLength(double fraction, Clock::time_point now = Clock::now(),
                    std::chrono::duration<double> settle = std::chrono::seconds(1),
                    double minimumFraction = 0.001) const;

private:
    Clock::time_point m_start;
};

} // namespace tarn
