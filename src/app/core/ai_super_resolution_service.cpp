#include "ai_super_resolution_service.h"

#include "common/failure_texts.h"
#include "common/ffmpeg_checks.h"
#include "job_time_estimate.h"
#include "media_output_check.h"
#include "process_runner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

namespace tarn {

namespace {

const QString kExtractingStatus = QStringLiteral("正在提取视频帧...");
const QString kUpscalingStatus = QStringLiteral("Real-ESRGAN 正在执行 2x AI 修复...");
const QString kEncodingStatus = QStringLiteral("正在编码 AI 修复视频...");
// enhance creates folders with this prefix and deleteOutput recognises them by it, so both have to
// use the same one.
const QString kJobFolderPrefix = QStringLiteral("tarn-superres-");

// The bar's share of each stage, by what the stages cost: on the CPU upscaler a 640x360 frame
// takes about 250 ms on 15 cores, its extraction under 2 ms and its encoding about 6 ms
// (bench/offline_job_bench). The upscaling gets the rest.
constexpr double kExtractionShare = 0.02;
constexpr double kEncodingShare = 0.04;
constexpr double kUpscalingShare = 1.0 - kExtractionShare - kEncodingShare;

// Frames upscaled before the time left is shown: the first few say little about the pace.
constexpr qlonglong kFramesBeforeEstimate = 3;

// Room kept free beyond the estimate, for the file system and what else writes there.
constexpr qint64 kSpaceMargin = 64LL * 1024 * 1024;

QString withTimeLeft(const QString &status, std::optional<std::chrono::duration<double>> left)
{
    if (!left)
        return status;
    const auto seconds = std::chrono::seconds(qint64(std::ceil(std::max(0.0, left->count()))));
    return status + QStringLiteral(" · ") + remainingTimeText(seconds);
}

} // namespace

OfflineJobTexts AiSuperResolutionService::texts() const
{
    return {QStringLiteral("An AI super resolution job is already running"),
            QStringLiteral("AI 超分编码失败"), QStringLiteral("FFmpeg 未能生成 AI 超分视频"),
            QStringLiteral("无法保存 AI 超分视频：")};
}

const std::array<EncoderAttempt, 3> &AiSuperResolutionService::encoderAttempts()
{
    // The list is static because runStages passes its address on in an Encoding, so it has to
    // outlive the call.
    static const std::array<EncoderAttempt, 3> attempts = encoderAttemptsWith({});
    return attempts;
}

QStringList AiSuperResolutionService::extractionArguments(const QString &source, const QString &framesFolder,
                                                          std::chrono::milliseconds networkTimeout)
{
    // ffmpeg applies input options to the next -i, so they stand before it. passthrough writes one
    // picture per decoded frame, neither repeating nor dropping any, which makes the number of
    // files the frame count. qmin is lowered to 1 because the encoder's usual minimum of 2 would
    // override the requested scale of 1.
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
    // The output format has to stay jpg: encodeArguments reads "%08d.jpg" from the upscaled
    // folder, so the numbered names from the extraction must carry over as well.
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
    // Input 0 is the picture sequence and input 1 the source. Pictures carry no timing, so
    // -framerate sets it and has to come before their -i; 24000/1001 is written as 23.976024. The
    // start number matches the 0 that extractionArguments begins with. -y lets a later encoder
    // attempt overwrite what an earlier one left under the same name.
    QStringList args{"-y",
                     "-hide_banner",
                     "-nostdin",
                     "-framerate",
                     QString::number(frameRate, 'f', 6),
                     "-start_number",
                     "0",
                     "-i",
                     nativeJoin(upscaledFolder, QStringLiteral("%08d.jpg"))};
    // These stand between the two inputs so that they apply to the source and not to the pictures.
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

AiSuperResolutionService::UpscalerLine AiSuperResolutionService::parseUpscalerLine(const QString &line)
{
    static const QRegularExpression counted(QStringLiteral(R"(\[(\d+)/(\d+)\])"));
    static const QRegularExpression percent(QStringLiteral(R"(([\d.]+)\s*%)"));
    UpscalerLine parsed;
    if (const auto match = counted.match(line); match.hasMatch()) {
        bool doneOk = false;
        bool totalOk = false;
        const qlonglong done = match.captured(1).toLongLong(&doneOk);
        const qlonglong total = match.captured(2).toLongLong(&totalOk);
        if (doneOk && totalOk && total > 0) {
            parsed.counted = std::pair{done, total};
            return parsed;
        }
    }
    if (const auto match = percent.match(line); match.hasMatch()) {
        bool ok = false;
        const double value = match.captured(1).toDouble(&ok);
        if (ok)
            parsed.percent = value;
    }
    return parsed;
}

std::optional<std::pair<double, QString>> AiSuperResolutionService::parseUpscalerProgress(const QString &line)
{
    const UpscalerLine parsed = parseUpscalerLine(line);
    if (parsed.counted) {
        const auto [done, total] = *parsed.counted;
        return std::pair{double(done) / double(total),
                         QStringLiteral("Real-ESRGAN %1/%2").arg(done).arg(total)};
    }
    if (parsed.percent)
        return std::pair{std::clamp(*parsed.percent / 100.0, 0.0, 1.0),
                         QStringLiteral("Real-ESRGAN ") + QString::number(*parsed.percent, 'f', 0) +
                             QLatin1Char('%')};
    return std::nullopt;
}

qint64 AiSuperResolutionService::estimatedJobBytes(qint64 frameBytes, qint64 frameCount)
{
    // Every frame twice, the upscaled one with four times the pixels (written at a lower quality,
    // so this errs on the safe side), and the video made from them, far smaller than its frames.
    const double frames = double(std::max<qint64>(1, frameBytes)) * double(std::max<qint64>(1, frameCount));
    return qint64(frames * (1.0 + 4.0 + 0.5)) + kSpaceMargin;
}

QString AiSuperResolutionService::notEnoughSpaceMessage(qint64 neededBytes)
{
    const double gigabytes = std::max(0.1, double(neededBytes) / (1024.0 * 1024.0 * 1024.0));
    return failureCauseText(FailureCause::DiskFull) +
           QStringLiteral("：需要约 %1 GB").arg(QString::number(gigabytes, 'f', 1));
}

qsizetype AiSuperResolutionService::fileCount(const QString &folder)
{
    // Subfolders are not counted, and a folder that does not exist counts as 0.
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
}

std::optional<QString>
AiSuperResolutionService::missingFramesMessage(qsizetype frameCount,
                                               std::optional<std::chrono::microseconds> extractedUntil,
                                               std::chrono::microseconds duration, bool inputInterrupted)
{
    // A broken connection does not decide the outcome; it only puts the cause in front of a
    // shortfall found below.
    const QString cause = inputInterrupted ? QStringLiteral("网络读取超时或连接中断，") : QString();
    if (frameCount <= 0)
        return cause + QStringLiteral("没有提取到视频帧");
    if (!extractedUntil)
        return std::nullopt; // ffmpeg told nothing to measure against
    // The last frame starts one frame before the end: allow a second, or 5 % of long media.
    const auto allowance = std::max<std::chrono::microseconds>(std::chrono::seconds(1), duration / 20);
    // Up to 20 s of media the allowance is the full second: a 10 s video passes from 9 s on. Ten
    // minutes allow 30 s, so 571 s passes and 560 s is reported as incomplete.
    if (*extractedUntil + allowance >= duration)
        return std::nullopt;
    return cause + QStringLiteral("视频帧提取不完整：%1 帧，只到 %2 秒，源视频 %3 秒")
                       .arg(frameCount)
                       .arg(double(extractedUntil->count()) / 1e6, 0, 'f', 1)
                       .arg(double(duration.count()) / 1e6, 0, 'f', 1);
}

QCoro::Task<QString> AiSuperResolutionService::run(OfflineJobRequest request, ProgressCallback onProgress)
{
    // enhance takes its parameters by value, so its coroutine holds its own copies while it is
    // suspended.
    const OfflineJobResult result = co_await enhance(request.duration, std::move(onProgress), request.source,
                                                     request.title, request.frameRate);
    co_return result.outputPath;
}

void AiSuperResolutionService::throwCancellation() const
{
    throw AiSuperResolutionCancelledException();
}

void AiSuperResolutionService::deleteOutput(const std::optional<QString> &path)
{
    // The file has to go first, since rmdir only removes an empty folder.
    OfflineJobService::deleteOutput(path);
    if (!path || path->isEmpty())
        return;
    // The emptied job folder has no other use; rmdir leaves it alone if anything else is inside.
    const QDir folder = QFileInfo(*path).absoluteDir();
    // The prefix check keeps an empty folder of another name, such as one the user chose, from
    // being removed along with the video.
    if (folder.dirName().startsWith(kJobFolderPrefix))
        QDir().rmdir(folder.absolutePath());
}

std::optional<QString> AiSuperResolutionService::notInstalled() const
{
    const auto upscaler = findTool(QStringLiteral("realesrgan-ncnn-vulkan.exe"));
    if (!upscaler)
        return std::nullopt; // a missing tool is told by enhance
    const QDir models(QDir(QFileInfo(*upscaler).absolutePath()).filePath(QStringLiteral("models")));
    QStringList missing;
    for (const char *suffix : {".param", ".bin"}) {
        const QString name = QStringLiteral("realesr-animevideov3-x2") + QLatin1String(suffix);
        if (!QFileInfo(models.filePath(name)).isFile())
            missing << name;
    }
    if (missing.isEmpty())
        return std::nullopt;
    return QStringLiteral("AI 超分模型未安装：%1 中缺少 %2")
        .arg(QDir::toNativeSeparators(models.path()), missing.join(QStringLiteral("、")));
}

QCoro::Task<OfflineJobResult> AiSuperResolutionService::enhance(std::chrono::microseconds duration,
                                                                ProgressCallback onProgress, QString source,
                                                                QString title, double frameRate)
{
    const auto ffmpeg = findTool(QStringLiteral("ffmpeg.exe"));
    const auto upscaler = findTool(QStringLiteral("realesrgan-ncnn-vulkan.exe"));
    if (!ffmpeg || !upscaler)
        throw StateException(QStringLiteral("缺少 AI 超分组件，请重新生成便携版"));
    if (duration < std::chrono::microseconds(1))
        throw StateException(QStringLiteral("直播流或未知时长媒体暂不支持 AI 超分预处理"));
    // Said before any frame is extracted: without its model the upscaler could only fail later.
    if (const auto missing = notInstalled())
        throw NotInstalledException(*missing);
    beginJob();

    QTemporaryDir folderMaker(QDir(tempDir()).filePath(kJobFolderPrefix + QStringLiteral("XXXXXX")));
    if (!folderMaker.isValid())
        throw StateException(QStringLiteral("Cannot create a job folder in ") + tempDir());
    folderMaker.setAutoRemove(false);
    const ProgressCallback report = stageProgress(std::move(onProgress), 0.0, 1.0);
    Job job{*ffmpeg,
            *upscaler,
            source,
            duration,
            frameRate,
            folderMaker.path(),
            safeFileName(title) + QStringLiteral("-ai-2x.mp4"),
            report};
    const std::function<QCoro::Task<QString>()> stages = [this, &job] { return runStages(job); };
    const QString output = co_await runJob(job.folder, stages, report, QStringLiteral("AI 超分处理完成"));
    co_return OfflineJobResult{output};
}

QCoro::Task<void> AiSuperResolutionService::checkSpace(const Job &job)
{
    // One frame, extracted as all of them will be, from the middle of the source (the first is
    // often black and small), says what a frame takes. A source ffmpeg cannot read fails in the
    // extraction, which says why.
    const QString probe = nativeJoin(job.folder, QStringLiteral("probe.jpg"));
    const QString middle = QString::number(double(job.duration.count()) / 2e6, 'f', 3);
    const QStringList args = QStringList{"-y", "-hide_banner", "-nostdin", "-ss", middle} +
                             ffmpegInputOptions(job.source, networkTimeout()) +
                             QStringList{"-i", job.source, "-map", "0:v:0", "-frames:v", "1",  "-qscale:v",
                                         "1",  "-qmin",    "1",    "-qmax", "1",         probe};
    const ProcessResult probed = co_await runner()->run(job.ffmpeg, args, QString(), {});
    throwIfCancelled();
    const qint64 frameBytes = QFileInfo(probe).size();
    QFile::remove(probe);
    throwIfWriteFailed(probed); // not even one frame fits
    if (probed.exitCode != 0 || frameBytes <= 0)
        co_return;
    const double rate = std::isfinite(job.frameRate) && job.frameRate > 0 ? job.frameRate : 30.0;
    const auto frames = qint64(std::ceil(double(job.duration.count()) / 1e6 * rate));
    const qint64 needed = estimatedJobBytes(frameBytes, frames);
    const QStorageInfo disk(job.folder);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < needed)
        throw TarnException(notEnoughSpaceMessage(needed));
}

QCoro::Task<qsizetype> AiSuperResolutionService::extractFrames(const Job &job, QString framesFolder)
{
    const ProgressCallback report = stageProgress(job.report, 0.0, kExtractionShare);
    report(0.0, kExtractingStatus);
    throwIfCancelled();
    co_await checkSpace(job);
    throwIfCancelled();
    const QStringList args = extractionArguments(job.source, framesFolder, networkTimeout());
    std::optional<std::chrono::microseconds> extractedUntil;
    const ProcessRunner::LineCallback onLine = [&](const QString &line) {
        if (const auto outTime = parseOutTimeUs(line))
            extractedUntil = std::chrono::microseconds(*outTime);
        if (const auto fraction = ffmpegProgressFraction(line, job.duration))
            report(*fraction, kExtractingStatus);
    };
    const ProcessResult extracted = co_await runner()->run(job.ffmpeg, args, QString(), onLine);
    throwIfCancelled();
    throwIfWriteFailed(extracted);
    throwIfSourceBroke(extracted, job.source);
    if (extracted.exitCode != 0)
        throw ProcessException(extracted.lastErrorLine(QStringLiteral("FFmpeg 执行失败")), job.ffmpeg, args);
    // A source that breaks off early still ends ffmpeg with 0: count what it gave.
    const qsizetype frameCount = fileCount(framesFolder);
    if (const auto shortfall = missingFramesMessage(frameCount, extractedUntil, job.duration,
                                                    ffmpegInputInterrupted(extracted.errorLines)))
        throw TarnException(*shortfall);
    co_return frameCount;
}

QCoro::Task<std::optional<double>> AiSuperResolutionService::upscaleFrames(const Job &job,
                                                                           QString framesFolder,
                                                                           QString upscaledFolder,
                                                                           qsizetype frameCount)
{
    const ProgressCallback report = stageProgress(job.report, kExtractionShare, kUpscalingShare);
    report(0.0, kUpscalingStatus);
    throwIfCancelled();
    // The upscaler runs in its own folder: it finds its models there.
    const QString upscalerFolder = QFileInfo(job.upscaler).absolutePath();
    // Pictures written lag behind the work while many are in flight; the share of the work, when
    // the upscaler says it, paces the bar and the estimate.
    const StageTimer timer;
    qlonglong done = 0;
    qlonglong total = 0;
    double work = 0.0;
    std::optional<double> projected; // seconds for the whole stage
    const ProcessRunner::LineCallback onLine = [&](const QString &line) {
        const UpscalerLine parsed = parseUpscalerLine(line);
        if (parsed.counted)
            std::tie(done, total) = *parsed.counted;
        else if (parsed.percent)
            work = std::clamp(*parsed.percent / 100.0, 0.0, 1.0);
        else { // -v: the path it runs, how long it took, what it reused
            qInfo().noquote() << line;
            return;
        }
        const double fraction = std::max(work, total > 0 ? double(done) / double(total) : 0.0);
        QString status = total > 0 ? QStringLiteral("Real-ESRGAN %1/%2").arg(done).arg(total)
                                   : QStringLiteral("Real-ESRGAN ") + QString::number(work * 100, 'f', 0) +
                                         QLatin1Char('%');
        std::optional<std::chrono::duration<double>> left;
        if (total > 0 && done >= std::min(kFramesBeforeEstimate, total)) {
            if (const auto length = timer.projectedLength(fraction)) {
                projected = length->count();
                // What is left of this stage, and the encoding after it at the cost it has
                // against the upscaling.
                left = *length - timer.elapsed() + *length * (kEncodingShare / kUpscalingShare);
            }
        }
        report(fraction, withTimeLeft(status, left));
    };
    const QStringList args = upscaleArguments(framesFolder, upscaledFolder,
                                              QDir(upscalerFolder).filePath(QStringLiteral("models")));
    const ProcessResult upscaled = co_await runner()->run(job.upscaler, args, upscalerFolder, onLine, onLine);
    throwIfCancelled();
    if (upscaled.exitCode != 0)
        throw ProcessException(upscaled.lastErrorLine(QStringLiteral("Real-ESRGAN 执行失败")), job.upscaler,
                               {});
    if (const qsizetype made = fileCount(upscaledFolder); made != frameCount)
        throw TarnException(QStringLiteral("Real-ESRGAN 只生成了 %1 / %2 帧").arg(made).arg(frameCount));
    co_return projected ? std::optional(timer.elapsed().count()) : std::nullopt;
}

QCoro::Task<QString> AiSuperResolutionService::runStages(Job job)
{
    const QString framesFolder = QDir(job.folder).filePath(QStringLiteral("frames"));
    const QString upscaledFolder = QDir(job.folder).filePath(QStringLiteral("upscaled"));
    if (!QDir().mkpath(framesFolder) || !QDir().mkpath(upscaledFolder))
        throw StateException(QStringLiteral("Cannot create the frame folders in ") + job.folder);

    // 1. Every frame as a JPEG; 2. every frame doubled.
    const qsizetype frameCount = co_await extractFrames(job, framesFolder);
    const std::optional<double> upscalingSeconds =
        co_await upscaleFrames(job, framesFolder, upscaledFolder, frameCount);

    // 3. Encode with the source's audio, trying the hardware encoders first. The encoder writes
    // under a working name; only a checked file gets the final one.
    const ProgressCallback stageReport = stageProgress(job.report, 1.0 - kEncodingShare, kEncodingShare);
    stageReport(0.0, kEncodingStatus);
    // The time left: from ffmpeg's own pace once it has shown one, before that from the cost the
    // encoding has against the upscaling.
    const StageTimer timer;
    const ProgressCallback report = [=](std::optional<double> fraction, const QString &status) {
        std::optional<std::chrono::duration<double>> left;
        if (fraction && status == kEncodingStatus) {
            if (const auto length =
                    timer.projectedLength(*fraction, StageTimer::Clock::now(), std::chrono::seconds(1), 0.05))
                left = *length - timer.elapsed();
            else if (upscalingSeconds)
                left = std::chrono::duration<double>(*upscalingSeconds * kEncodingShare / kUpscalingShare) -
                       timer.elapsed();
        }
        stageReport(fraction, withTimeLeft(status, left));
    };
    const double rate = std::isfinite(job.frameRate) && job.frameRate > 0 ? job.frameRate : 30.0;
    const QString partPath =
        availablePath(job.folder, job.outputName.chopped(4) + QStringLiteral(".part.mp4"));
    // The frames at the rate last frames / rate; the source's audio may last longer.
    const auto videoLength = std::chrono::microseconds(qint64(double(frameCount) / rate * 1e6));
    const QString source = job.source;
    Encoding encoding{job.ffmpeg,
                      source,
                      partPath,
                      &encoderAttempts(),
                      [=, this](const EncoderAttempt &attempt) {
                          return encodeArguments(rate, upscaledFolder, source, attempt, partPath,
                                                 networkTimeout());
                      },
                      {source, partPath, upscaledFolder},
                      report,
                      kEncodingStatus,
                      job.duration,
                      0.0,
                      std::min(videoLength, job.duration),
                      true};
    co_await encode(std::move(encoding));
    const QString output = claimOutputName(partPath, job.folder, job.outputName);

    QDir(framesFolder).removeRecursively();
    QDir(upscaledFolder).removeRecursively();
    co_return output;
}

} // namespace tarn
