/*
 * Supplies time and timers from the steady clock and QTimer. Both factory methods build the same
 * timer class, differing only in whether it repeats, and hand ownership to the caller. The timers
 * fire through the event loop of the thread that created them.
 */
#include "core/clock.h"

#include <QTimer>

namespace tarn {
namespace {

class QtPendingTimer : public PendingTimer
{
public:
    QtPendingTimer(std::chrono::milliseconds delay, bool repeat, std::function<void()> callback)
    {
        m_timer.setSingleShot(!repeat);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The callback may destroy this timer (a reschedule), so it runs from a copy.
        QObject::connect(&m_timer, &QTimer::timeout, [callback = std::move(callback)] {
            const auto run = callback;
            run();
        });
        m_timer.start(delay);
    }
    void cancel() override { m_timer.stop(); }
    // A single-shot QTimer stops before it emits, so this is already false inside a one-shot
    // callback.
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

std::chrono::milliseconds SystemClock::now() const
{
    // The epoch is arbitrary, so only differences between two readings mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

std::unique_ptr<PendingTimer> SystemClock::singleShot(std::chrono::milliseconds delay,
                                                      std::function<void()> callback)
{
    return std::make_unique<QtPendingTimer>(delay, false, std::move(callback));
}

std::unique_ptr<PendingTimer> SystemClock::periodic(std::chrono::milliseconds interval,
                                                    std::function<void()> callback)
{
    return std::make_unique<QtPendingTimer>(interval, true, std::move(callback));
}

} // namespace tarn
