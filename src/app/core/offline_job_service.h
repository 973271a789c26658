#pragma once
// What the screen needs of an offline enhancement job (AI upscaling, experimental interpolation):
// run it on a source, follow its progress, cancel it, and delete the file it made.

#include "bundled_tools.h"
#include "errors.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace tarn {

/// The job ended because it was cancelled.
class OfflineJobCancelledException : public TarnException
{
public:
    using TarnException::TarnException;
};

/// One job's input: the source as the screen plays it.
struct OfflineJobRequest
{
    std::chrono::microseconds duration{0};
    QString source; // a path or a network address
    QString title;
    /// The source's frame rate for upscaling, the target rate for interpolation.
    double frameRate = 0.0;
};

class OfflineJobService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Makes the job's output and gives its path; it stays until deleteOutput() removes it.
    /// Throws OfflineJobCancelledException after cancel(), TarnException for any other failure
    /// (its working files are removed then).
    virtual QCoro::Task<QString> run(OfflineJobRequest request, ProgressCallback onProgress) = 0;
    /// Stops the running job; it then ends with the cancellation.
    virtual void cancel() = 0;
    virtual bool isRunning() const = 0;
    /// Deletes the output `path` names, if any.
    virtual void deleteOutput(const std::optional<QString> &path) = 0;
};

} // namespace tarn
