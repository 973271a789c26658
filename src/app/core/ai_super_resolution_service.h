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
    /// "tarn-superres-…". Progress: extraction 0–0.3, upscaling 0.3–0.75, encoding 0.75–1.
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
    /// The upscaler's fraction (0..1) and status text for a line of its output.
    static std::optional<std::pair<double, QString>> parseUpscalerProgress(const QString &line);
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
    QCoro::Task<qsizetype> extractFrames(const Job &job, QString framesFolder);
    QCoro::Task<void> upscaleFrames(const Job &job, QString framesFolder, QString upscaledFolder,
                                    qsizetype frameCount);
    static qsizetype fileCount(const QString &folder);
};

using AiSuperResolutionResult = OfflineJobResult;
/// The job ended because it was cancelled.
using AiSuperResolutionCancelledException = OfflineJobCancelled<AiSuperResolutionService>;

} // namespace tarn
