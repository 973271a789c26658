#pragma once

#include "core/process_runner.h"

#include <QPointer>

namespace tarn {

/// The process runner of one association operation. It belongs to `owner`, an object of the
/// service: when the service goes away mid-run, the child is killed and the operation goes on at
/// once as cancelled. Operations get runners of their own so that they may overlap.
class OperationRunner
{
public:
    explicit OperationRunner(QObject &owner) : m_runner(new ProcessRunner(&owner)) {}
    // The operation is resumed from inside the runner, so it may only be deleted later.
    ~OperationRunner()
    {
        if (m_runner)
            m_runner->deleteLater();
    }
    OperationRunner(const OperationRunner &) = delete;
    OperationRunner &operator=(const OperationRunner &) = delete;

    ProcessRunner *operator->() const { return m_runner.data(); }

private:
    QPointer<ProcessRunner> m_runner;
};

} // namespace tarn
