#include "screens/task_group.h"

#include <QCoroSignal>
#include <QPointer>

namespace tarn {

namespace {

thread_local std::shared_ptr<const bool> t_lastStarted;

} // namespace

std::shared_ptr<const bool> TaskGroup::lastStarted()
{
    return t_lastStarted;
}

void TaskGroup::start(QCoro::Task<void> task)
{
    ++m_running;
    auto ended = std::make_shared<bool>(false);
    t_lastStarted = ended;
    // The follower keeps running after its handle goes: tasks are eager.
    follow(std::move(task), ended);
}

QCoro::Task<void> TaskGroup::follow(QCoro::Task<void> task, std::shared_ptr<bool> ended)
{
    QPointer self(this);
    try {
        co_await std::move(task);
    } catch (...) {
        // Each flow reports its own failures; one that escapes must not take the group down.
    }
    *ended = true;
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
