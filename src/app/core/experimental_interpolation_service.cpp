/*
 * Raises a video's frame rate offline by running ffmpeg's motion interpolation filter and saving
 * the result as a new MP4. run() unpacks a general job request for interpolate(), which checks it,
 * begins the job, picks the names and describes the encoding. runJob() then receives a callback
 * leading to encodeInto(), where the encode into a working file comes first and the final name is
 * claimed after it. The base class gets its messages and its cancellation exception from the
 * overrides here.
 */
#include "experimental_interpolation_service.h"

#include "common/ffmpeg_checks.h"
#include "media_output_check.h"
#include "process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <exception>

namespace tarn {

OfflineJobTexts ExperimentalInterpolationService::texts() const
{
    // The texts are matched by position and are all strings, so a swapped pair would still
    // compile.
    return {QStringLiteral("An interpolation job is already running"), QStringLiteral("FFmpeg 执行失败"),
            QStringLiteral("FFmpeg 未能生成插帧文件"), QStringLiteral("无法保存插帧文件：")};
}

const std::array<EncoderAttempt, 3> &ExperimentalInterpolationService::encoderAttempts()
{
    // Built once and kept for the life of the process, which lets interpolate() store a plain
    // pointer to the list in its Encoding.
    static const std::array<EncoderAttempt, 3> attempts = encoderAttemptsWith({"-max_b_frames", "0"});
    return attempts;
}

QString ExperimentalInterpolationService::outputFolder() const
{
    return QDir::toNativeSeparators(QDir(tempDir()).filePath(QStringLiteral("TarnPlayer/interpolated")));
}

// The rate is written with three fixed decimals, so 59.94 becomes "fps=59.940". The crop rounds
// each side down to an even number: a width of 853 gives trunc(853/2)*2 = 852.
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
    // Order matters to ffmpeg: options before "-i" apply to the input, those after it to the
    // output, and the output path ends the list. The "?" in "0:a?" makes audio optional, so a
    // silent source still encodes.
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
    const OfflineJobResult result = co_await interpolate(request.duration, std::move(onProgress),
                                                         request.source, request.title, request.frameRate);
    co_return result.outputPath;
}

void ExperimentalInterpolationService::throwCancellation() const
{
    // The exception type belongs to this service alone, so callers can catch a cancelled
    // interpolation apart from other cancelled jobs.
    throw InterpolationCancelledException();
}

QCoro::Task<OfflineJobResult>
ExperimentalInterpolationService::interpolate(std::chrono::microseconds duration, ProgressCallback onProgress,
                                              QString source, QString title, double targetFps)
{
    const auto ffmpeg = findTool(QStringLiteral("ffmpeg.exe"));
    if (!ffmpeg)
        throw StateException(QStringLiteral("缺少 FFmpeg，无法生成实验性插帧文件"));
    if (duration.count() <= 0)
        throw StateException(QStringLiteral("无法获取媒体时长，不能进行实验性插帧预处理"));
    // The finiteness test is needed besides the comparison, because NaN <= 0 is false and NaN
    // would otherwise reach the filter text.
    if (!std::isfinite(targetFps) || targetFps <= 0)
        throw StateException(QStringLiteral("Invalid target frame rate ") + QString::number(targetFps));
    // Begun only after the checks above, so a rejected request throws before there is a job to
    // end.
    beginJob();

    const QString folder = outputFolder();
    if (!QDir().mkpath(folder))
        throw StateException(QStringLiteral("Cannot create ") + folder);
    // Truncation comes before formatting because zero decimals alone would round: 59.94 gives
    // "-59fps.mp4", not "-60fps.mp4". The working name swaps the last four characters for
    // ".part.mp4", and its ending still tells ffmpeg to write an MP4.
    const QString name = safeFileName(title) + QLatin1Char('-') +
                         QString::number(std::trunc(targetFps), 'f', 0) + QStringLiteral("fps.mp4");
    // ffmpeg writes under a working name; only a checked file gets the final one.
    const QString partPath = availablePath(folder, name.chopped(4) + QStringLiteral(".part.mp4"));
    const ProgressCallback report = stageProgress(std::move(onProgress), 0.0, 1.0);
    const std::chrono::milliseconds timeout = networkTimeout();
    // The argument builder captures copies, so it does not depend on this function's variables
    // when called later. It must use the same partPath as the Encoding itself.
    Encoding encoding{*ffmpeg,
                      source,
                      partPath,
                      &encoderAttempts(),
                      [=](const EncoderAttempt &attempt) {
                          return attemptArguments(source, targetFps, attempt, partPath, timeout);
                      },
                      {source, partPath, title},
                      report,
                      QStringLiteral("正在生成实验性插帧文件"),
                      duration,
                      std::nullopt,
                      duration,
                      false};
    // The callback captures by reference, which holds because this coroutine's frame outlives the
    // awaited runJob(). encodeInto() takes its parameters by value and so works on its own copies.
    const std::function<QCoro::Task<QString>()> stages = [&] { return encodeInto(encoding, folder, name); };
    const QString output = co_await runJob(partPath, stages, report, QStringLiteral("插帧处理完成"));
    co_return OfflineJobResult{output};
}

QCoro::Task<QString> ExperimentalInterpolationService::encodeInto(Encoding encoding, QString folder,
                                                                  QString name)
{
    // Copied first, since the move on the next line leaves encoding's members unspecified. If
    // encode() throws, no final name is claimed.
    const QString partPath = encoding.partPath;
    co_await encode(std::move(encoding));
    co_return claimOutputName(partPath, folder, name);
}

} // namespace tarn
