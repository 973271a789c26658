#include "ai_super_resolution_service.h"

#include "ffmpeg_checks.h"
#include "media_output_check.h"
#include "process_runner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <exception>

namespace tarn {

namespace {

const QString kExtractingStatus = QStringLiteral("正在提取视频帧...");
const QString kUpscalingStatus = QStringLiteral("Real-ESRGAN 正在执行 2x AI 修复...");
const QString kEncodingStatus = QStringLiteral("正在编码 AI 修复视频...");
const QString kJobFolderPrefix = QStringLiteral("tarn-superres-");

} // namespace

AiSuperResolutionService::AiSuperResolutionService(ToolFinder findTool, QString tempDir, QObject *parent)
    : OfflineJobService(parent), m_findTool(std::move(findTool)),
      m_tempDir(tempDir.isEmpty() ? QDir::tempPath() : std::move(tempDir)), m_runner(new ProcessRunner(this))
{
}

AiSuperResolutionService::~AiSuperResolutionService()
{
    // The runner kills and waits for its child; the job's flow is never resumed, so its folder
    // is removed here.
    delete m_runner;
    if (!m_jobFolder.isEmpty())
        QDir(m_jobFolder).removeRecursively();
}

const std::array<EncoderAttempt, 3> &AiSuperResolutionService::encoderAttempts()
{
    static const std::array<EncoderAttempt, 3> attempts{{
        {QStringLiteral("h264_amf"),
         {"-usage", "transcoding", "-quality", "speed", "-rc", "cqp", "-qp_i", "22", "-qp_p", "24"}},
        {QStringLiteral("h264_nvenc"), {"-preset", "p4", "-rc", "vbr", "-cq", "23"}},
        {QStringLiteral("libx264"), {"-preset", "veryfast", "-crf", "20"}},
    }};
    return attempts;
}

QStringList AiSuperResolutionService::extractionArguments(const QString &source, const QString &framesFolder,
                                                          std::chrono::milliseconds networkTimeout)
{
    return QStringList{"-y", "-hide_banner", "-nostdin"} + ffmpegInputOptions(source, networkTimeout) +
           QStringList{"-i",
                       source,
                       "-map",
                       "0:v:0",
                       "-fps_mode",
                       "passthrough",
                       "-qscale:v",
                       "1",
                       "-qmin",
                       "1",
                       "-qmax",
                       "1",
                       "-start_number",
                       "0",
                       nativeJoin(framesFolder, QStringLiteral("%08d.jpg"))} +
           ffmpegProgressArguments();
}

QStringList AiSuperResolutionService::upscaleArguments(const QString &framesFolder,
                                                       const QString &upscaledFolder,
                                                       const QString &modelsFolder)
{
    return {"-i", QDir::toNativeSeparators(framesFolder),
            "-o", QDir::toNativeSeparators(upscaledFolder),
            "-s", "2",
            "-m", QDir::toNativeSeparators(modelsFolder),
            "-n", "realesr-animevideov3",
            "-f", "jpg",
            "-j", "2:4:4",
            "-v"};
}

QStringList AiSuperResolutionService::encodeArguments(double frameRate, const QString &upscaledFolder,
                                                      const QString &source, const EncoderAttempt &attempt,
                                                      const QString &outputPath,
                                                      std::chrono::milliseconds networkTimeout)
{
    QStringList args{"-y",
                     "-hide_banner",
                     "-nostdin",
                     "-framerate",
                     QString::number(frameRate, 'f', 6),
                     "-start_number",
                     "0",
                     "-i",
                     nativeJoin(upscaledFolder, QStringLiteral("%08d.jpg"))};
    args << ffmpegInputOptions(source, networkTimeout);
    // H.264 in 4:2:0 needs even sizes, whatever the upscaler made of an odd source.
    args << QStringList{"-i",   source,         "-map", "0:v:0",
                        "-map", "1:a?",         "-vf",  "crop=trunc(iw/2)*2:trunc(ih/2)*2",
                        "-c:v", attempt.encoder};
    args << attempt.arguments;
    args << QStringList{"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}
         << ffmpegProgressArguments() << outputPath;
    return args;
}

std::optional<std::pair<double, QString>> AiSuperResolutionService::parseUpscalerProgress(const QString &line)
{
    static const QRegularExpression counted(QStringLiteral(R"(\[(\d+)/(\d+)\])"));
    static const QRegularExpression percent(QStringLiteral(R"(([\d.]+)\s*%)"));
    if (const auto match = counted.match(line); match.hasMatch()) {
        bool doneOk = false;
        bool totalOk = false;
        const qlonglong done = match.captured(1).toLongLong(&doneOk);
        const qlonglong total = match.captured(2).toLongLong(&totalOk);
        if (doneOk && totalOk && total > 0)
            return std::pair{double(done) / double(total),
                             QStringLiteral("Real-ESRGAN %1/%2").arg(done).arg(total)};
    }
    if (const auto match = percent.match(line); match.hasMatch()) {
        bool ok = false;
        const double value = match.captured(1).toDouble(&ok);
        if (ok)
            return std::pair{std::clamp(value / 100.0, 0.0, 1.0), QStringLiteral("Real-ESRGAN ") +
                                                                      QString::number(value, 'f', 0) +
                                                                      QLatin1Char('%')};
    }
    return std::nullopt;
}

qsizetype AiSuperResolutionService::fileCount(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
}

std::optional<QString>
AiSuperResolutionService::missingFramesMessage(qsizetype frameCount,
                                               std::optional<std::chrono::microseconds> extractedUntil,
                                               std::chrono::microseconds duration, bool inputInterrupted)
{
    const QString cause = inputInterrupted ? QStringLiteral("网络读取超时或连接中断，") : QString();
    if (frameCount <= 0)
        return cause + QStringLiteral("没有提取到视频帧");
    if (!extractedUntil)
        return std::nullopt; // ffmpeg told nothing to measure against
    // The last frame starts one frame before the end: allow a second, or 5 % of long media.
    const auto allowance = std::max<std::chrono::microseconds>(std::chrono::seconds(1), duration / 20);
    if (*extractedUntil + allowance >= duration)
        return std::nullopt;
    return cause + QStringLiteral("视频帧提取不完整：%1 帧，只到 %2 秒，源视频 %3 秒")
                       .arg(frameCount)
                       .arg(double(extractedUntil->count()) / 1e6, 0, 'f', 1)
                       .arg(double(duration.count()) / 1e6, 0, 'f', 1);
}

QCoro::Task<QString> AiSuperResolutionService::run(OfflineJobRequest request, ProgressCallback onProgress)
{
    const AiSuperResolutionResult result = co_await enhance(request.duration, std::move(onProgress),
                                                            request.source, request.title, request.frameRate);
    co_return result.outputPath;
}

void AiSuperResolutionService::cancel()
{
    m_cancelled = true;
    m_runner->cancel();
}

void AiSuperResolutionService::throwIfCancelled() const
{
    if (m_cancelled)
        throw AiSuperResolutionCancelledException();
}

void AiSuperResolutionService::deleteOutput(const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return;
    const QFileInfo info(*path);
    if (info.isFile())
        QFile::remove(*path);
    // The emptied job folder has no other use; rmdir leaves it alone if anything else is inside.
    const QDir folder = info.absoluteDir();
    if (folder.dirName().startsWith(kJobFolderPrefix))
        QDir().rmdir(folder.absolutePath());
}

QCoro::Task<bool> AiSuperResolutionService::encode(QString ffmpeg, double frameRate, QString upscaledFolder,
                                                   QString source, QString outputPath,
                                                   std::chrono::microseconds duration,
                                                   ProgressCallback report)
{
    const auto &attempts = encoderAttempts();
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const EncoderAttempt &attempt = attempts[i];
        throwIfCancelled();
        // GCC 12 destroys a lambda's captures twice when the lambda is written inside a co_await
        // expression, so every callback is a named local first.
        const ProcessRunner::LineCallback onLine = [&](const QString &line) {
            if (const auto fraction = ffmpegProgressFraction(line, duration))
                report(*fraction, kEncodingStatus);
        };
        const QStringList args =
            encodeArguments(frameRate, upscaledFolder, source, attempt, outputPath, m_networkTimeout);
        const ProcessResult result = co_await m_runner->run(ffmpeg, args, QString(), onLine);
        throwIfCancelled();
        // ffmpeg may exit with 0 although it could not write its output.
        if (const auto writeFailure = ffmpegWriteFailure(result.errorLines))
            throw TarnException(*writeFailure);
        if (result.exitCode == 0) {
            // The frames at the rate given last frames / rate; the source's audio may last longer.
            const qsizetype frames = fileCount(upscaledFolder);
            const auto videoLength = std::chrono::microseconds(qint64(double(frames) / frameRate * 1e6));
            co_await verifyMediaOutput(m_runner, ffmpeg, outputPath, std::min(videoLength, duration),
                                       ffmpegInputInterrupted(result.errorLines), true);
            co_return true;
        }
        // A broken source fails every encoder alike.
        if (isNetworkSource(source) && ffmpegInputInterrupted(result.errorLines))
            throw TarnException(QStringLiteral("网络读取超时或连接中断：") + result.lastErrorLine({}));
        if (!isEncoderUnavailable(result.errorLines, attempt, {source, outputPath, upscaledFolder}))
            throw ProcessException(result.lastErrorLine(QStringLiteral("AI 超分编码失败")), ffmpeg, {});
        if (i + 1 == attempts.size()) {
            // The last encoder has no fallback: say what it reported.
            throw StateException(
                QStringLiteral("FFmpeg 未能生成 AI 超分视频：") +
                encoderFailureLine(result.errorLines, attempt, QStringLiteral("AI 超分编码失败")));
        }
        if (i + 1 < attempts.size()) {
            throwIfCancelled();
            if (QFileInfo::exists(outputPath))
                QFile::remove(outputPath);
            report(0.0, i == 0 ? QStringLiteral("AMD AMF 不可用，尝试 NVIDIA NVENC...")
                               : QStringLiteral("NVENC 不可用，回退软件编码..."));
        }
    }
    co_return false;
}

QCoro::Task<AiSuperResolutionResult> AiSuperResolutionService::enhance(std::chrono::microseconds duration,
                                                                       ProgressCallback onProgress,
                                                                       QString source, QString title,
                                                                       double frameRate)
{
    const auto ffmpeg = m_findTool(QStringLiteral("ffmpeg.exe"));
    const auto upscaler = m_findTool(QStringLiteral("realesrgan-ncnn-vulkan.exe"));
    if (!ffmpeg || !upscaler)
        throw StateException(QStringLiteral("缺少 AI 超分组件，请重新生成便携版"));
    if (duration < std::chrono::microseconds(1))
        throw StateException(QStringLiteral("直播流或未知时长媒体暂不支持 AI 超分预处理"));
    if (m_running)
        throw StateException(QStringLiteral("An AI super resolution job is already running"));

    m_cancelled = false;
    QTemporaryDir folderMaker(QDir(m_tempDir).filePath(kJobFolderPrefix + QStringLiteral("XXXXXX")));
    if (!folderMaker.isValid())
        throw StateException(QStringLiteral("Cannot create a job folder in ") + m_tempDir);
    folderMaker.setAutoRemove(false);
    const QString jobFolder = folderMaker.path();
    m_jobFolder = jobFolder;
    m_running = true;
    const QString framesFolder = QDir(jobFolder).filePath(QStringLiteral("frames"));
    const QString upscaledFolder = QDir(jobFolder).filePath(QStringLiteral("upscaled"));
    const QString outputPath = nativeJoin(jobFolder, safeFileName(title) + QStringLiteral("-ai-2x.mp4"));
    // The encoder writes under a working name; only a checked file gets the final one.
    const QString partPath = nativeJoin(jobFolder, safeFileName(title) + QStringLiteral("-ai-2x.part.mp4"));

    const ProgressCallback report = [onProgress](std::optional<double> fraction, const QString &status) {
        if (onProgress)
            onProgress(fraction, status);
    };

    std::exception_ptr failure;
    try {
        if (!QDir().mkpath(framesFolder) || !QDir().mkpath(upscaledFolder))
            throw StateException(QStringLiteral("Cannot create the frame folders in ") + jobFolder);

        // 1. Every frame as a JPEG.
        report(0.0, kExtractingStatus);
        throwIfCancelled();
        const QStringList extractArgs = extractionArguments(source, framesFolder, m_networkTimeout);
        std::optional<std::chrono::microseconds> extractedUntil;
        const ProcessRunner::LineCallback extractLine = [&](const QString &line) {
            if (const auto outTime = parseOutTimeUs(line))
                extractedUntil = std::chrono::microseconds(*outTime);
            if (const auto fraction = ffmpegProgressFraction(line, duration))
                report(*fraction * 0.3, kExtractingStatus);
        };
        const ProcessResult extracted = co_await m_runner->run(*ffmpeg, extractArgs, QString(), extractLine);
        throwIfCancelled();
        if (const auto writeFailure = ffmpegWriteFailure(extracted.errorLines))
            throw TarnException(*writeFailure);
        if (extracted.exitCode != 0 && isNetworkSource(source) &&
            ffmpegInputInterrupted(extracted.errorLines))
            throw TarnException(QStringLiteral("网络读取超时或连接中断：") + extracted.lastErrorLine({}));
        if (extracted.exitCode != 0)
            throw ProcessException(extracted.lastErrorLine(QStringLiteral("FFmpeg 执行失败")), *ffmpeg,
                                   extractArgs);
        // A source that breaks off early still ends ffmpeg with 0: count what it gave.
        const qsizetype frameCount = fileCount(framesFolder);
        if (const auto shortfall = missingFramesMessage(frameCount, extractedUntil, duration,
                                                        ffmpegInputInterrupted(extracted.errorLines)))
            throw TarnException(*shortfall);

        // 2. Every frame doubled, in the upscaler's own folder (it finds its models there).
        report(0.3, kUpscalingStatus);
        throwIfCancelled();
        const QString upscalerFolder = QFileInfo(*upscaler).absolutePath();
        const ProcessRunner::LineCallback upscalerLine = [&](const QString &line) {
            if (const auto progress = parseUpscalerProgress(line))
                report(0.3 + std::clamp(progress->first, 0.0, 1.0) * 0.45, progress->second);
            else // -v: the path it runs, how long it took
                qInfo().noquote() << line;
        };
        const QStringList upscaleArgs = upscaleArguments(
            framesFolder, upscaledFolder, QDir(upscalerFolder).filePath(QStringLiteral("models")));
        const ProcessResult upscaled =
            co_await m_runner->run(*upscaler, upscaleArgs, upscalerFolder, upscalerLine, upscalerLine);
        throwIfCancelled();
        if (upscaled.exitCode != 0)
            throw ProcessException(upscaled.lastErrorLine(QStringLiteral("Real-ESRGAN 执行失败")), *upscaler,
                                   {});
        if (const qsizetype made = fileCount(upscaledFolder); made != frameCount)
            throw TarnException(QStringLiteral("Real-ESRGAN 只生成了 %1 / %2 帧").arg(made).arg(frameCount));

        // 3. Encode with the source's audio, trying the hardware encoders first.
        report(0.75, kEncodingStatus);
        const double rate = std::isfinite(frameRate) && frameRate > 0 ? frameRate : 30.0;
        const ProgressCallback encodeReport = [&report](std::optional<double> fraction,
                                                        const QString &status) {
            report(fraction ? std::optional(0.75 + std::clamp(*fraction, 0.0, 1.0) * 0.25) : std::nullopt,
                   status);
        };
        const bool encoded =
            co_await encode(*ffmpeg, rate, upscaledFolder, source, partPath, duration, encodeReport);
        if (!encoded)
            throw StateException(QStringLiteral("FFmpeg 未能生成 AI 超分视频"));
        throwIfCancelled();
        if (!QFile::rename(partPath, outputPath))
            throw TarnException(QStringLiteral("无法保存 AI 超分视频：") + outputPath);

        report(1.0, QStringLiteral("AI 超分处理完成"));
        QDir(framesFolder).removeRecursively();
        QDir(upscaledFolder).removeRecursively();
        m_jobFolder.clear();
        m_running = false;
        co_return AiSuperResolutionResult{outputPath};
    } catch (const ProcessCancelledException &) {
        failure = std::make_exception_ptr(AiSuperResolutionCancelledException());
    } catch (...) {
        failure = std::current_exception();
    }

    QDir(jobFolder).removeRecursively();
    m_jobFolder.clear();
    m_running = false;
    std::rethrow_exception(failure);
}

} // namespace tarn
