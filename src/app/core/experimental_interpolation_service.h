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
    explicit ExperimentalInterpolationService(ToolFinder findTool = bundledToolFinder(), QString tempDir = {},
                                              QObject *parent = nullptr);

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

    /// The folder the outputs are written to.
    QString outputFolder() const;

    static QString filterFor(double targetFps);
    static QStringList attemptArguments(const QString &source, double targetFps,
                                        const EncoderAttempt &attempt, const QString &outputPath,
                                        std::chrono::milliseconds networkTimeout = defaultNetworkTimeout);
    static const std::array<EncoderAttempt, 3> &encoderAttempts();

protected:
    [[noreturn]] void throwCancellation() const override;

private:
    QCoro::Task<QString> encodeInto(Encoding encoding, QString folder, QString name);
};

} // namespace tarn
