#include "experimental_interpolation_service.h"

#include "ffmpeg_checks.h"
#include "media_output_check.h"
#include "process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <exception>

namespace tarn {

namespace {

const QString kWorkingStatus = QStringLiteral("正在生成实验性插帧文件");
const QString kDoneStatus = QStringLiteral("插帧处理完成");

} // namespace

ExperimentalInterpolationService::ExperimentalInterpolationService(ToolFinder findTool, QString tempDir,
                                                                   QObject *parent)
    : OfflineJobService(parent), m_findTool(std::move(findTool)),
      m_tempDir(tempDir.isEmpty() ? QDir::tempPath() : std::move(tempDir)), m_runner(new ProcessRunner(this))
{
}

ExperimentalInterpolationService::~ExperimentalInterpolationService()
{
    // The runner kills and waits for ffmpeg; the job's flow is never resumed, so its partial
    // output is deleted here.
    delete m_runner;
    if (!m_partialOutput.isEmpty())
        QFile::remove(m_partialOutput);
}

const std::array<EncoderAttempt, 3> &ExperimentalInterpolationService::encoderAttempts()
{
    static const std::array<EncoderAttempt, 3> attempts{{
        {QStringLiteral("h264_amf"),
         {"-usage", "transcoding", "-quality", "speed", "-rc", "cqp", "-qp_i", "22", "-qp_p", "24",
          "-max_b_frames", "0"}},
        {QStringLiteral("h264_nvenc"), {"-preset", "p4", "-rc", "vbr", "-cq", "23"}},
        {QStringLiteral("libx264"), {"-preset", "veryfast", "-crf", "20"}},
    }};
    return attempts;
}

QString ExperimentalInterpolationService::outputFolder() const
{
    return QDir::toNativeSeparators(QDir(m_tempDir).filePath(QStringLiteral("TarnPlayer/interpolated")));
}

QString ExperimentalInterpolationService::availablePath(const QString &folder, const QString &name)
{
    QString candidate = nativeJoin(folder, name);
    if (!QFileInfo::exists(candidate))
        return candidate;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    for (int counter = 2;; ++counter) {
        candidate = nativeJoin(folder, stem + QLatin1Char('-') + QString::number(counter) + extension);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString ExperimentalInterpolationService::filterFor(double targetFps)
{
    // H.264 in 4:2:0 needs even sizes: an odd source loses its last row or column.
    return QStringLiteral("minterpolate=fps=") + QString::number(targetFps, 'f', 3) +
           QStringLiteral(":mi_mode=mci:mc_mode=obmc:me_mode=bilat:me=epzs:vsbmc=0,"
                          "crop=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p");
}

QStringList ExperimentalInterpolationService::attemptArguments(const QString &source, double targetFps,
                                                               const EncoderAttempt &attempt,
                                                               const QString &outputPath,
                                                               std::chrono::milliseconds networkTimeout)
{
    QStringList args{"-y", "-hide_banner", "-nostdin"};
    args << ffmpegInputOptions(source, networkTimeout);
    args << QStringList{"-i",   source,         "-map", "0:v:0", "-map", "0:a?", "-vf", filterFor(targetFps),
                        "-c:v", attempt.encoder};
    args << attempt.arguments;
    args << QStringList{"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"} << ffmpegProgressArguments()
         << outputPath;
    return args;
}

QCoro::Task<QString> ExperimentalInterpolationService::run(OfflineJobRequest request,
                                                           ProgressCallback onProgress)
{
    const InterpolationResult result = co_await interpolate(request.duration, std::move(onProgress),
                                                            request.source, request.title, request.frameRate);
    co_return result.outputPath;
}

void ExperimentalInterpolationService::cancel()
{
    m_cancelled = true;
    m_runner->cancel();
}

void ExperimentalInterpolationService::throwIfCancelled() const
{
    if (m_cancelled)
        throw InterpolationCancelledException();
}

void ExperimentalInterpolationService::deleteOutput(const std::optional<QString> &path)
{
    if (path && !path->isEmpty() && QFileInfo(*path).isFile())
        QFile::remove(*path);
}

QCoro::Task<InterpolationResult>
ExperimentalInterpolationService::interpolate(std::chrono::microseconds duration, ProgressCallback onProgress,
                                              QString source, QString title, double targetFps)
{
    const auto ffmpeg = m_findTool(QStringLiteral("ffmpeg.exe"));
    if (!ffmpeg)
        throw StateException(QStringLiteral("缺少 FFmpeg，无法生成实验性插帧文件"));
    if (duration.count() <= 0)
        throw StateException(QStringLiteral("无法获取媒体时长，不能进行实验性插帧预处理"));
    if (!std::isfinite(targetFps) || targetFps <= 0)
        throw StateException(QStringLiteral("Invalid target frame rate ") + QString::number(targetFps));
    if (m_running)
        throw StateException(QStringLiteral("An interpolation job is already running"));

    m_cancelled = false;
    const QString folder = outputFolder();
    if (!QDir().mkpath(folder))
        throw StateException(QStringLiteral("Cannot create ") + folder);
    const QString name = safeFileName(title) + QLatin1Char('-') +
                         QString::number(std::trunc(targetFps), 'f', 0) + QStringLiteral("fps.mp4");
    // ffmpeg writes under a working name; only a checked file gets the final one.
    const QString partPath = availablePath(folder, name.chopped(4) + QStringLiteral(".part.mp4"));
    m_running = true;
    m_partialOutput = partPath;

    const auto report = [&onProgress](std::optional<double> fraction, const QString &status) {
        if (onProgress)
            onProgress(fraction, status);
    };
    // GCC 12 destroys a lambda's captures twice when the lambda is written inside a co_await
    // expression, so the callback is a named local.
    const ProcessRunner::LineCallback onLine = [&](const QString &line) {
        if (const auto fraction = ffmpegProgressFraction(line, duration))
            report(*fraction, kWorkingStatus);
    };
    const QStringList echoed{source, partPath, title};

    std::exception_ptr failure;
    try {
        const auto &attempts = encoderAttempts();
        for (std::size_t i = 0;; ++i) {
            const EncoderAttempt &attempt = attempts[i];
            throwIfCancelled();
            const QStringList args = attemptArguments(source, targetFps, attempt, partPath, m_networkTimeout);
            const ProcessResult result = co_await m_runner->run(*ffmpeg, args, QString(), onLine);
            throwIfCancelled();
            // ffmpeg may exit with 0 although it could not write its output.
            if (const auto writeFailure = ffmpegWriteFailure(result.errorLines))
                throw TarnException(*writeFailure);
            if (result.exitCode == 0) {
                co_await verifyMediaOutput(m_runner, *ffmpeg, partPath, duration,
                                           ffmpegInputInterrupted(result.errorLines));
                throwIfCancelled();
                const QString outputPath = claimFinalName(partPath, folder, name);
                m_running = false;
                m_partialOutput.clear();
                report(1.0, kDoneStatus);
                co_return InterpolationResult{outputPath};
            }
            // A broken source fails every encoder alike.
            if (isNetworkSource(source) && ffmpegInputInterrupted(result.errorLines))
                throw TarnException(QStringLiteral("网络读取超时或连接中断：") + result.lastErrorLine({}));
            const bool unavailable = isEncoderUnavailable(result.errorLines, attempt, echoed);
            if (!unavailable)
                throw ProcessException(result.lastErrorLine(QStringLiteral("FFmpeg 执行失败")), *ffmpeg, {});
            if (i + 1 == attempts.size()) {
                // The last encoder has no fallback: say what it reported.
                throw StateException(
                    QStringLiteral("FFmpeg 未能生成插帧文件：") +
                    encoderFailureLine(result.errorLines, attempt, QStringLiteral("FFmpeg 执行失败")));
            }
            throwIfCancelled();
            report(std::nullopt, i == 0 ? QStringLiteral("AMD AMF 不可用，尝试 NVIDIA NVENC...")
                                        : QStringLiteral("NVENC 不可用，回退软件编码..."));
            if (QFileInfo::exists(partPath))
                QFile::remove(partPath);
        }
    } catch (const ProcessCancelledException &) {
        failure = std::make_exception_ptr(InterpolationCancelledException());
    } catch (...) {
        failure = std::current_exception();
    }

    if (QFileInfo::exists(partPath))
        QFile::remove(partPath);
    m_running = false;
    m_partialOutput.clear();
    std::rethrow_exception(failure);
}

QString ExperimentalInterpolationService::claimFinalName(const QString &partPath, const QString &folder,
                                                         const QString &name)
{
    // rename never replaces a file, so a name taken meanwhile moves us on to the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = availablePath(folder, name);
        if (QFile::rename(partPath, target))
            return target;
    }
    throw TarnException(QStringLiteral("无法保存插帧文件：") + nativeJoin(folder, name));
}

} // namespace tarn
