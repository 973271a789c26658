#pragma once
// Experimental offline frame interpolation with ffmpeg's motion-compensated interpolation filter.

#include "offline_job_service.h"

namespace tarn {

/// The tool finder given to the constructor locates ffmpeg; outputs go to the temporary
/// folder's TarnPlayer/interpolated.
class ExperimentalInterpolationService : public OfflineJobService
{
public:
    using OfflineJobService::OfflineJobService;

    /// Writes `source` (a path or a network address) at `targetFps` into a new MP4
    /// "<safe title>-<whole target>fps.mp4" in the output folder (never overwriting a file).
    /// Throws StateException for a missing ffmpeg, an unknown duration or no usable encoder,
    /// ProcessException for an ffmpeg failure and InterpolationCancelledException after cancel();
    /// on any failure the partial output is deleted.
    QCoro::Task<OfflineJobResult> interpolate(std::chrono::microseconds duration, ProgressCallback onProgress,
                                              QString source, QString title, double targetFps);

    QCoro::Task<QString> run(OfflineJobRequest request, ProgressCallback onProgress) override;

    /// The folder the outputs are written to.
    QString outputFolder() const;

    static QString filterFor(double targetFps);
    static QStringList attemptArguments(const QString &source, double targetFps,
                                        const EncoderAttempt &attempt, const QString &outputPath,
                                        std::chrono::milliseconds networkTimeout = defaultNetworkTimeout);
    static const std::array<EncoderAttempt, 3> &encoderAttempts();

    static QString cancelledMessage() { return QStringLiteral("Interpolation cancelled"); }

protected:
    [[noreturn]] void throwCancellation() const override;
    OfflineJobTexts texts() const override;

private:
    QCoro::Task<QString> encodeInto(Encoding encoding, QString folder, QString name);
};

using InterpolationResult = OfflineJobResult;
/// The job ended because it was cancelled.
using InterpolationCancelledException = OfflineJobCancelled<ExperimentalInterpolationService>;

} // namespace tarn
