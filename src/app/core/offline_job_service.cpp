/*
 * Carries an offline job through its shared steps: refusing a second run, awaiting the stages it
 * is given, encoding with fallbacks, checking the file and giving it a free name. beginJob must
 * come before runJob, since the first clears the cancelled flag and the second sets the running
 * one. Tools go through one ProcessRunner, so cancel() both stops the current tool and leaves a
 * flag that encode() reads between tools. Failures travel as exceptions to runJob, which removes
 * the leftover path and then rethrows.
 */
#include "offline_job_service.h"

#include "common/ffmpeg_checks.h"
#include "media_output_check.h"
#include "process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>

namespace tarn {

OfflineJobService::OfflineJobService(ToolFinder findTool, QString tempDir, QObject *parent)
    : QObject(parent), m_findTool(std::move(findTool)),
      m_tempDir(tempDir.isEmpty() ? QDir::tempPath() : std::move(tempDir)), m_runner(new ProcessRunner(this))
{
}

OfflineJobService::~OfflineJobService()
{
    // The runner kills and waits for its child, then ends the job's flow as cancelled; what the
    // job has written so far is removed here too.
    m_closing = true;
    // Deleted by hand because QObject would delete its children only after our members are gone,
    // while the ending flow still reads m_closing and m_leftover.
    delete m_runner;
    removeLeftover();
}

void OfflineJobService::cancel()
{
    // The flag covers a cancel that arrives between two tool runs, when the runner has nothing to
    // stop.
    m_cancelled = true;
    m_runner->cancel();
}

void OfflineJobService::deleteOutput(const std::optional<QString> &path)
{
    if (path && !path->isEmpty() && QFileInfo(*path).isFile())
        QFile::remove(*path);
}

QString OfflineJobService::availablePath(const QString &folder, const QString &name)
{
    QString candidate = nativeJoin(folder, name);
    if (!QFileInfo::exists(candidate))
        return candidate;
    // Splits at the last dot: "a.b.mp4" becomes "a.b-2.mp4", and "clip" without a dot becomes
    // "clip-2". The name found is not reserved.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    for (int counter = 2;; ++counter) {
        candidate = nativeJoin(folder, stem + QLatin1Char('-') + QString::number(counter) + extension);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

void OfflineJobService::beginJob()
{
    if (m_running)
        throw StateException(texts().alreadyRunning);
    // runJob leaves this flag alone, so a cancel made between beginJob and runJob still counts.
    m_cancelled = false;
}

void OfflineJobService::throwIfCancelled() const
{
    if (m_cancelled)
        throwCancellation();
}

void OfflineJobService::removeLeftover()
{
    if (m_leftover.isEmpty())
        return;
    if (QFileInfo(m_leftover).isDir())
        QDir(m_leftover).removeRecursively();
    else if (QFileInfo::exists(m_leftover))
        QFile::remove(m_leftover);
    // An empty path makes the next call do nothing, so runJob and the destructor may both call
    // this.
    m_leftover.clear();
}

QCoro::Task<QString> OfflineJobService::runJob(QString leftover, std::function<QCoro::Task<QString>()> stages,
                                               ProgressCallback report, QString doneStatus)
{
    m_running = true;
    m_leftover = std::move(leftover);
    std::exception_ptr failure;
    try {
        const QString output = co_await stages();
        // Cleared first, so that nothing at that path is removed once the stages succeeded. The
        // running flag drops before the report, so the callback already sees the job as ended.
        m_leftover.clear();
        m_running = false;
        if (report)
            report(1.0, doneStatus);
        co_return output;
    } catch (const ProcessCancelledException &) {
        if (m_closing) { // our subclass is gone already: its cancellation cannot be made
            failure = std::current_exception();
        } else {
            // Thrown and caught at once, to turn the service's own cancellation type into a stored
            // exception that is rethrown after the clean-up.
            try {
                throwCancellation();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    removeLeftover();
    m_running = false;
    std::rethrow_exception(failure);
}

void OfflineJobService::throwIfWriteFailed(const ProcessResult &result)
{
    // ffmpeg may exit with 0 although it could not write its output.
    if (const auto writeFailure = ffmpegWriteFailure(result.errorLines))
        throw TarnException(*writeFailure);
}

void OfflineJobService::throwIfSourceBroke(const ProcessResult &result, const QString &source)
{
    if (result.exitCode != 0 && isNetworkSource(source) && ffmpegInputInterrupted(result.errorLines))
        throw TarnException(QStringLiteral("网络读取超时或连接中断：") + result.lastErrorLine({}));
}

ProgressCallback OfflineJobService::stageProgress(ProgressCallback report, double start, double span)
{
    return [report = std::move(report), start, span](std::optional<double> fraction, const QString &status) {
        // With start 0.2 and span 0.5, a fraction of 0.5 is reported as 0.45; an unknown fraction
        // stays unknown.
        if (report)
            report(fraction ? std::optional(start + std::clamp(*fraction, 0.0, 1.0) * span) : std::nullopt,
                   status);
    };
}

std::array<EncoderAttempt, 3> OfflineJobService::encoderAttemptsWith(const QStringList &amfExtra)
{
    // encode() relies on this order: its fallback texts name AMF after index 0 and NVENC after
    // index 1.
    return {{
        {QStringLiteral("h264_amf"), QStringList{"-usage", "transcoding", "-quality", "speed", "-rc", "cqp",
                                                 "-qp_i", "22", "-qp_p", "24"} +
                                         amfExtra},
        {QStringLiteral("h264_nvenc"), {"-preset", "p4", "-rc", "vbr", "-cq", "23"}},
        {QStringLiteral("libx264"), {"-preset", "veryfast", "-crf", "20"}},
    }};
}

QCoro::Task<void> OfflineJobService::encode(Encoding encoding)
{
    // Only the pointer is copied into the coroutine, so the caller must keep the array alive until
    // encode() ends.
    const auto &attempts = *encoding.attempts;
    // GCC 12 destroys a lambda's captures twice when the lambda is written inside a co_await
    // expression, so the callback is a named local.
    const ProcessRunner::LineCallback onLine = [&](const QString &line) {
        if (const auto fraction = ffmpegProgressFraction(line, encoding.duration);
            fraction && encoding.report)
            encoding.report(*fraction, encoding.workingStatus);
    };
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const EncoderAttempt &attempt = attempts[i];
        throwIfCancelled();
        const QStringList args = encoding.arguments(attempt);
        const ProcessResult result = co_await m_runner->run(encoding.ffmpeg, args, QString(), onLine);
        // Checked before the result is read, so a tool killed by a cancel is not reported as a
        // write or encoder failure.
        throwIfCancelled();
        // Comes before the encoder checks: another encoder could not write there either.
        throwIfWriteFailed(result);
        if (result.exitCode == 0) {
            // Exit code 0 is not enough: an input that broke off can still leave a file, only a
            // shorter one.
            co_await verifyMediaOutput(m_runner, encoding.ffmpeg, encoding.partPath,
                                       encoding.expectedDuration, ffmpegInputInterrupted(result.errorLines),
                                       encoding.orLonger);
            throwIfCancelled();
            co_return;
        }
        // A broken source fails every encoder alike.
        throwIfSourceBroke(result, encoding.source);
        // Only an unavailable encoder leads to the next attempt; any other failure ends the job
        // with ffmpeg's last error line.
        if (!isEncoderUnavailable(result.errorLines, attempt, encoding.echoedTexts))
            throw ProcessException(result.lastErrorLine(texts().encodeFailed), encoding.ffmpeg, {});
        if (i + 1 == attempts.size()) {
            // The last encoder has no fallback: say what it reported.
            throw StateException(texts().noEncoder + QStringLiteral("：") +
                                 encoderFailureLine(result.errorLines, attempt, texts().encodeFailed));
        }
        throwIfCancelled();
        // Clears what the failed encoder wrote, so the next attempt starts without a file at
        // partPath.
        if (QFileInfo::exists(encoding.partPath))
            QFile::remove(encoding.partPath);
        // Reached only for indexes 0 and 1, as the last attempt has thrown above.
        if (encoding.report)
            encoding.report(encoding.fallbackFraction,
                            i == 0 ? QStringLiteral("AMD AMF 不可用，尝试 NVIDIA NVENC...")
                                   : QStringLiteral("NVENC 不可用，回退软件编码..."));
    }
}

QString OfflineJobService::claimOutputName(const QString &partPath, const QString &folder,
                                           const QString &name) const
{
    // rename never replaces a file, so a name taken meanwhile moves us on to the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Looked up anew on each pass. A rename that fails for another reason, with the name still
        // free, retries the same target until the 100 passes are used up, then throws.
        const QString target = availablePath(folder, name);
        if (QFile::rename(partPath, target))
            return target;
    }
    throw TarnException(texts().cannotSave + nativeJoin(folder, name));
}

} // namespace tarn
