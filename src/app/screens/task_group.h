#pragma once
// The flows a controller has started from the views: it owns them until they end, so that tests
// (and disposal) can wait for the controller to come to rest.

#include <QCoroTask>
#include <QObject>

namespace tarn {

class TaskGroup : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Keeps `task` (already running: tasks start eagerly) until it ends.
    void start(QCoro::Task<void> task);
    bool busy() const { return m_running > 0; }
    /// Completes once no started flow is running any more.
    QCoro::Task<void> idle();

Q_SIGNALS:
    void becameIdle();

private:
    QCoro::Task<void> follow(QCoro::Task<void> task);
    int m_running = 0;
};

} // namespace tarn
