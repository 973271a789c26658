#include "screens/task_group.h"

#include <QCoroSignal>
#include <QPointer>

namespace tarn {

void TaskGroup::start(QCoro::Task<void> task)
{
    ++m_running;
    // The follower keeps running after its handle goes: tasks are eager.
    follow(std::move(task));
}

QCoro::Task<void> TaskGroup::follow(QCoro::Task<void> task)
{
    QPointer self(this);
    try {
        co_await std::move(task);
    } catch (...) {
        // Each flow reports its own failures; one that escapes must not take the group down.
    }
    if (!self)
        co_return;
    if (--m_running == 0)
        Q_EMIT becameIdle();
}

QCoro::Task<void> TaskGroup::idle()
{
    QPointer self(this);
    while (self && m_running > 0)
        co_await qCoro(this, &TaskGroup::becameIdle);
}

} // namespace tarn
