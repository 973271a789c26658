#pragma once
// What the screen needs of an offline enhancement job (AI upscaling, experimental interpolation):
// run it on a source, follow its progress, cancel it, and delete the file it made. The base also
// carries what every such job does alike: the running and cancelled state, the tool lookup, the
// network time-out, the clean-up of a failed job, the encoder attempts and the output check.

#include "bundled_tools.h"
#include "common/errors.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace tarn {

class ProcessRunner;
struct ProcessResult;

/// The job ended because it was cancelled.
class OfflineJobCancelledException : public TarnException
{
public:
    using TarnException::TarnException;
};

/// The cancellation failure of one kind of job; `Service` names the kind (its cancelledMessage()).
template <typename Service> class OfflineJobCancelled : public OfflineJobCancelledException
{
public:
    OfflineJobCancelled() : OfflineJobCancelledException(Service::cancelledMessage()) {}
};

/// What a finished job made.
struct OfflineJobResult
{
    QString outputPath; // the MP4 made; it stays until deleteOutput removes it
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

/// A job's own texts where the shared steps speak.
struct OfflineJobTexts
{
    QString alreadyRunning; // a second job while one runs
    QString encodeFailed;   // a real encoder failure without an error line
    QString noEncoder;      // the last encoder failed too; its line follows after "："
    QString cannotSave;     // the checked output cannot take its name; the path follows
};

/// The base of the offline jobs (AI upscaling, offline interpolation): one flow of stages, each a
/// tool run, with its progress, its cancellation and the removal of what it wrote.
class OfflineJobService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultNetworkTimeout{20000};

    /// `findTool` locates the tools; working files go below `tempDir` (empty: the system's).
    explicit OfflineJobService(ToolFinder findTool = bundledToolFinder(), QString tempDir = {},
                               QObject *parent = nullptr);
    /// Kills a running job's tool and removes what the job has written so far.
    ~OfflineJobService() override;

    /// Makes the job's output and gives its path; it stays until deleteOutput() removes it.
    /// Throws OfflineJobCancelledException after cancel(), TarnException for any other failure
    /// (its working files are removed then).
    virtual QCoro::Task<QString> run(OfflineJobRequest request, ProgressCallback onProgress) = 0;
    /// Stops the running job: kills its tool; the job then ends with the cancellation.
    /// What the job needs that is not installed (its model files), said before anything starts;
    /// nullopt when nothing is missing.
    virtual std::optional<QString> notInstalled() const { return std::nullopt; }
    virtual void cancel();
    virtual bool isRunning() const { return m_running; }
    /// Deletes the output `path` names, if any.
    virtual void deleteOutput(const std::optional<QString> &path);

    /// How long a read from a network source may wait before the job fails (default 20 s).
    void setNetworkTimeout(std::chrono::milliseconds timeout) { m_networkTimeout = timeout; }

    /// `folder`/`name`, or with "-2", "-3", … before the extension: the first that does not exist.
    static QString availablePath(const QString &folder, const QString &name);

protected:
    /// One encoding: the attempts tried in order until one makes a checked file at `partPath`.
    struct Encoding
    {
        QString ffmpeg;
        QString source;
        QString partPath;
        const std::array<EncoderAttempt, 3> *attempts = nullptr;
        std::function<QStringList(const EncoderAttempt &)> arguments;
        /// Paths and titles ffmpeg repeats in its lines, which say nothing about the encoder.
        QStringList echoedTexts;
        ProgressCallback report;
        QString workingStatus;
        /// The source's duration, against which ffmpeg's progress lines count.
        std::chrono::microseconds duration{0};
        /// The fraction reported with the fallback texts (nullopt: indeterminate).
        std::optional<double> fallbackFraction;
        /// What the output must last (or exceed, with `orLonger`) to count as whole.
        std::chrono::microseconds expectedDuration{0};
        bool orLonger = false;
    };

    std::optional<QString> findTool(const QString &fileName) const { return m_findTool(fileName); }
    const QString &tempDir() const { return m_tempDir; }
    std::chrono::milliseconds networkTimeout() const { return m_networkTimeout; }
    ProcessRunner *runner() const { return m_runner; }

    /// Refuses a second job and clears the cancelled flag of the last one.
    void beginJob();
    /// Runs `stages` as the running job. `leftover` (a file or a folder) is removed when the job
    /// fails, is cancelled or is destroyed on the way. On success reports 1.0 with `doneStatus`
    /// after the job has ended, and gives what `stages` gave.
    QCoro::Task<QString> runJob(QString leftover, std::function<QCoro::Task<QString>()> stages,
                                ProgressCallback report, QString doneStatus);

    /// The job's own texts where the shared steps speak.
    virtual OfflineJobTexts texts() const = 0;
    void throwIfCancelled() const;
    /// Throws the service's own cancellation failure.
    [[noreturn]] virtual void throwCancellation() const = 0;

    /// Tries the encoders in order; returns when `partPath` holds a checked output. Throws for a
    /// real failure, a broken source, no usable encoder and the cancellation.
    QCoro::Task<void> encode(Encoding encoding);
    /// Gives the checked output at `partPath` its name in `folder` (or the next free one).
    QString claimOutputName(const QString &partPath, const QString &folder, const QString &name) const;

    /// Fails when the run's error lines say that its output could not be written.
    static void throwIfWriteFailed(const ProcessResult &result);
    /// Fails when a failed run read from a network `source` that broke off.
    static void throwIfSourceBroke(const ProcessResult &result, const QString &source);
    /// `report` with every fraction f mapped onto `start` + f × `span` (f clamped to 0..1 first).
    static ProgressCallback stageProgress(ProgressCallback report, double start, double span);
    /// The three encoder attempts (AMD, NVIDIA, software); `amfExtra` ends the AMD arguments.
    static std::array<EncoderAttempt, 3> encoderAttemptsWith(const QStringList &amfExtra);

private:
    void removeLeftover();

    ToolFinder m_findTool;
    QString m_tempDir;
    ProcessRunner *m_runner;
    bool m_cancelled = false;
    bool m_running = false;
    bool m_closing = false; // in our destructor: the job's flow ends without our subclass

    std::chrono::milliseconds m_networkTimeout = defaultNetworkTimeout;
    QString m_leftover; // of the running job, for the destructor
};

} // namespace tarn
