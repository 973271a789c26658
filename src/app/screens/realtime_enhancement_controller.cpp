/*
 * Carries each change of a real-time enhancement through one coroutine: the busy flag goes up, the
 * change is applied, then it is recorded or rolled back and reported. toggle() starts a flow in
 * the task group, which takes the change from the derived class and adds how to record it before
 * handing it to run().
 */
#include "screens/realtime_enhancement_controller.h"

#include "common/errors.h"
#include "screens/controls_visibility_controller.h"
#include "screens/screen_context.h"

#include <QPointer>

namespace tarn {

RealtimeEnhancementController::RealtimeEnhancementController(ScreenContext &context,
                                                             ControlsVisibilityController &controls,
                                                             QObject *parent)
    : QObject(parent), m_context(context), m_controls(controls)
{
}

void RealtimeEnhancementController::update(const std::function<void()> &mutate)
{
    if (!m_context.mounted())
        return;
    mutate();
    Q_EMIT changed();
}

void RealtimeEnhancementController::toggle()
{
    m_tasks.start(toggleFlow());
}

QCoro::Task<void> RealtimeEnhancementController::toggleFlow()
{
    // A toggle that arrives while a change runs is dropped, not queued.
    if (!m_context.mounted() || m_busy)
        co_return;
    m_controls.holdVisible();
    const bool on = !m_enabled;
    RealtimeChange change = switchChange(on);
    // m_enabled flips only after apply() succeeds, so a refused switch needs no undo.
    change.taken = [this, on] { update([&] { m_enabled = on; }); };
    co_await run(std::move(change));
}

QCoro::Task<void> RealtimeEnhancementController::run(RealtimeChange change)
{
    QPointer self(this);
    update([&] { m_busy = true; });
    std::exception_ptr failure;
    try {
        co_await change.apply();
        if (!self)
            co_return;
        if (change.taken)
            change.taken();
    } catch (...) {
        // A handler cannot contain co_await, so the exception is kept and the fallback awaited
        // below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (change.refused)
            change.refused();
        try {
            co_await change.fallBack();
        } catch (...) {
        }
        if (!self)
            co_return;
        m_context.showMessage(failureMessage(change.failurePrefix, failure));
    }
    update([&] { m_busy = false; });
}

} // namespace tarn
