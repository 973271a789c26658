#pragma once
// Experimental offline frame interpolation with ffmpeg's motion-compensated interpolation filter.

#include "bundled_tools.h"
#include "errors.h"
#include "offline_job_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <optional>

namespace tarn {

class ProcessRunner;

struct InterpolationResult
{
    QString outputPath; // the MP4 made; it stays until deleteOutput removes it
};

/// The job ended because it was cancelled.
class InterpolationCancelledException : public OfflineJobCancelledException
{
public:
    InterpolationCancelledException()
        : OfflineJobCancelledException(QStringLiteral("Interpolation cancelled"))
    {
    }
};

class ExperimentalInterpolationService : public OfflineJobService
{
    Q_OBJECT
public:
    /// `findTool` locates ffmpeg; outputs go to `tempDir`/TarnPlayer/interpolated.
    static constexpr std::chrono::milliseconds defaultNetworkTimeout{20000};

    explicit ExperimentalInterpolationService(ToolFinder findTool = bundledToolFinder(), QString tempDir = {},
                                              QObject *parent = nullptr);
    /// Kills a running job and deletes its partial output.
    ~ExperimentalInterpolationService() override;

    /// Writes `source` (a path or a network address) at `targetFps` into a new MP4
    /// "<safe title>-<whole target>fps.mp4" in the output folder (never overwriting a file).
    /// Throws StateException for a missing ffmpeg, an unknown duration or no usable encoder,
    /// ProcessException for an ffmpeg failure and InterpolationCancelledException after cancel();
    /// on any failure the partial output is deleted.
    QCoro::Task<InterpolationResult> interpolate(std::chrono::microseconds duration,
                                                 ProgressCallback onProgress, QString source, QString title,
                                                 double targetFps);

    /// interpolate() for the screen's job: the request's frame rate is the target.
    QCoro::Task<QString> run(OfflineJobRequest request, ProgressCallback onProgress) override;

    /// Stops the running job: kills ffmpeg; the job then ends with the cancellation.
    void cancel() override;

    bool isRunning() const override { return m_running; }

    /// How long a read from a network source may wait before the job fails (default 20 s).
    void setNetworkTimeout(std::chrono::milliseconds timeout) { m_networkTimeout = timeout; }

    /// Deletes the output file if `path` names one. The output folder stays.
    void deleteOutput(const std::optional<QString> &path) override;

    /// The folder the outputs are written to.
    QString outputFolder() const;

    /// `folder`/`name`, or with "-2", "-3", … before the extension: the first that does not exist.
    static QString availablePath(const QString &folder, const QString &name);
    static QString filterFor(double targetFps);
    static QStringList attemptArguments(const QString &source, double targetFps,
                                        const EncoderAttempt &attempt, const QString &outputPath,
                                        std::chrono::milliseconds networkTimeout = defaultNetworkTimeout);
    static const std::array<EncoderAttempt, 3> &encoderAttempts();

private:
    void throwIfCancelled() const;
    /// Gives the checked output its final name in `folder` (or the next free one); gives that path.
    static QString claimFinalName(const QString &partPath, const QString &folder, const QString &name);

    ToolFinder m_findTool;
    QString m_tempDir;
    ProcessRunner *m_runner;
    bool m_cancelled = false;
    bool m_running = false;
    std::chrono::milliseconds m_networkTimeout = defaultNetworkTimeout;
    QString m_partialOutput; // of the running job, for the destructor
};

} // namespace tarn
