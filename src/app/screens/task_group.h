#pragma once
// The flows a controller has started from the views: it owns them until they end, so that tests
// (and disposal) can wait for the controller to come to rest.

#include <QCoroTask>
#include <QObject>
#include <memory>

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
    /// Whether the flow started last (in any group of this thread) has ended: lets a test follow
    /// the flow one view entry point started. Null before any flow.
    static std::shared_ptr<const bool> lastStarted();

Q_SIGNALS:
    void becameIdle();

private:
    QCoro::Task<void> follow(QCoro::Task<void> task, std::shared_ptr<bool> ended);
    int m_running = 0;
};

} // namespace tarn
