#pragma once
// Offline 2x AI upscaling: ffmpeg extracts the frames, realesrgan-ncnn-vulkan (or our stand-in)
// doubles them, ffmpeg encodes them again with the source's audio.

#include "offline_job_service.h"

#include <utility>

namespace tarn {

/// The tool finder given to the constructor locates ffmpeg and the upscaler; job folders are
/// made in its temporary folder.
class AiSuperResolutionService : public OfflineJobService
{
public:
    using OfflineJobService::OfflineJobService;

    /// Deletes the output file if `path` names one, and its job folder once that is empty.
    void deleteOutput(const std::optional<QString> &path) override;

    /// Upscales `source` (a path or a network address) twofold into an MP4 in a new job folder
    /// "tarn-superres-…". Progress: each stage's share of the bar follows what it costs
    /// (extraction 0–0.02, upscaling 0.02–0.96, encoding 0.96–1), and the status shows the time
    /// left once a few frames are upscaled. Refuses before extracting when the job folder's disk
    /// lacks the room the frames and the output need ("磁盘空间不足：需要约 N GB").
    /// A `frameRate` that is not a positive number counts as 30. Throws StateException for a
    /// missing tool, an unknown duration or no usable encoder, ProcessException for a tool
    /// failure and AiSuperResolutionCancelledException after cancel(); on any failure the job
    /// folder is removed.
    QCoro::Task<OfflineJobResult> enhance(std::chrono::microseconds duration, ProgressCallback onProgress,
                                          QString source, QString title, double frameRate);

    QCoro::Task<QString> run(OfflineJobRequest request, ProgressCallback onProgress) override;
    /// "AI 超分模型未安装：…" when the upscaler's models folder lacks the model files.
    std::optional<QString> notInstalled() const override;

    // The tools' command lines and the upscaler's progress lines (exposed for tests).
    static QStringList extractionArguments(const QString &source, const QString &framesFolder,
                                           std::chrono::milliseconds networkTimeout = defaultNetworkTimeout);
    static QStringList upscaleArguments(const QString &framesFolder, const QString &upscaledFolder,
                                        const QString &modelsFolder);
    static QStringList encodeArguments(double frameRate, const QString &upscaledFolder, const QString &source,
                                       const EncoderAttempt &attempt, const QString &outputPath,
                                       std::chrono::milliseconds networkTimeout = defaultNetworkTimeout);
    static const std::array<EncoderAttempt, 3> &encoderAttempts();
    /// What a line of the upscaler's output tells: pictures written "[done/total]", or the share
    /// of its work done "37.5%".
    struct UpscalerLine
    {
        std::optional<std::pair<qlonglong, qlonglong>> counted;
        std::optional<double> percent;
    };
    static UpscalerLine parseUpscalerLine(const QString &line);
    /// The upscaler's fraction (0..1) and status text for a line of its output.
    static std::optional<std::pair<double, QString>> parseUpscalerProgress(const QString &line);
    /// The bytes a job needs on its folder's disk when a frame extracts to `frameBytes`.
    static qint64 estimatedJobBytes(qint64 frameBytes, qint64 frameCount);
    /// "磁盘空间不足：需要约 1.5 GB".
    static QString notEnoughSpaceMessage(qint64 neededBytes);
    /// Why `frameCount` extracted frames that reach `extractedUntil` (ffmpeg's last output time)
    /// cannot be the whole of `duration`; nullopt when they can.
    static std::optional<QString>
    missingFramesMessage(qsizetype frameCount, std::optional<std::chrono::microseconds> extractedUntil,
                         std::chrono::microseconds duration, bool inputInterrupted);

    static QString cancelledMessage() { return QStringLiteral("AI super resolution cancelled"); }

protected:
    [[noreturn]] void throwCancellation() const override;
    OfflineJobTexts texts() const override;

private:
    /// What one job works on.
    struct Job
    {
        QString ffmpeg;
        QString upscaler;
        QString source;
        std::chrono::microseconds duration;
        double frameRate;
        QString folder;
        QString outputName;
        ProgressCallback report;
    };

    QCoro::Task<QString> runStages(Job job);
    /// Fails with notEnoughSpaceMessage() when the job folder's disk cannot take the job.
    QCoro::Task<void> checkSpace(const Job &job);
    QCoro::Task<qsizetype> extractFrames(const Job &job, QString framesFolder);
    /// Gives the seconds the upscaling took once it had shown a pace, else nothing.
    QCoro::Task<std::optional<double>> upscaleFrames(const Job &job, QString framesFolder,
                                                     QString upscaledFolder, qsizetype frameCount);
    static qsizetype fileCount(const QString &folder);
};

using AiSuperResolutionResult = OfflineJobResult;
/// The job ended because it was cancelled.
using AiSuperResolutionCancelledException = OfflineJobCancelled<AiSuperResolutionService>;

} // namespace tarn
