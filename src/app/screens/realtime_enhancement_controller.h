#pragma once
// What the real-time enhancements (shader super resolution, interpolation) share: the switch and
// its busy flag, and the one flow every change of theirs goes through (busy while it runs; the
// previous state back and a message when the engine refuses).

#include "screens/task_group.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace tarn {

class ControlsVisibilityController;
class ScreenContext;

/// What one change does; everything around it is the same for every enhancement.
struct RealtimeChange
{
    /// Applies the change; throws the failure the user is told about.
    std::function<QCoro::Task<void>()> apply;
    /// Records the change once it has taken.
    std::function<void()> taken;
    /// Undoes what was recorded before `apply` ran (a preset or target chosen ahead).
    std::function<void()> refused;
    /// Applies the state to fall back to; its own failure adds nothing to the message.
    std::function<QCoro::Task<void>()> fallBack;
    /// "超分优化启用失败：" and the like, before the failure's text.
    QString failurePrefix;
};

class RealtimeEnhancementController : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(bool enabled READ enabled NOTIFY changed FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)

public:
    bool enabled() const { return m_enabled; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE void toggle();
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void changed();

protected:
    RealtimeEnhancementController(ScreenContext &context, ControlsVisibilityController &controls,
                                  QObject *parent);

    /// The change that switches the enhancement on or off.
    virtual RealtimeChange switchChange(bool on) = 0;
    /// Runs `change` while the busy flag is set. Its lambdas live in the flow's frame, so they may
    /// capture `this`; the flow touches nothing once the controller has gone. Pass a named
    /// `change`: GCC 12 destroys temporaries inside a co_await twice.
    QCoro::Task<void> run(RealtimeChange change);
    /// Mutates the state and notifies, while the screen is there.
    void update(const std::function<void()> &mutate);

    ScreenContext &m_context;
    ControlsVisibilityController &m_controls;
    bool m_enabled = false;
    bool m_busy = false;
    TaskGroup m_tasks{this};

private:
    QCoro::Task<void> toggleFlow();
};

} // namespace tarn
