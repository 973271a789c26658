#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace tarn {

/// A pending one-shot timer; destroying or cancelling it means its callback never runs.
class PendingTimer
{
public:
    virtual ~PendingTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

/// Time and timers as the screen state uses them, so tests can drive time by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    /// Monotonic time.
    virtual std::chrono::milliseconds now() const = 0;
    virtual std::unique_ptr<PendingTimer> singleShot(std::chrono::milliseconds delay,
                                                     std::function<void()> callback) = 0;
    /// A repeating timer; the first tick comes after one interval.
    virtual std::unique_ptr<PendingTimer> periodic(std::chrono::milliseconds interval,
                                                   std::function<void()> callback) = 0;
};

/// The real clock, over QTimer and the steady clock.
class SystemClock : public Clock
{
public:
    std::chrono::milliseconds now() const override;
    std::unique_ptr<PendingTimer> singleShot(std::chrono::milliseconds delay,
                                             std::function<void()> callback) override;
    std::unique_ptr<PendingTimer> periodic(std::chrono::milliseconds interval,
                                           std::function<void()> callback) override;
};

} // namespace tarn
