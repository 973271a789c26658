#pragma once
// Lookup of the external programs that ship beside the player, output naming, and the small
// helpers shared by every ffmpeg run (progress lines, encoder fallback).

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace tarn {

/// Progress of a long job: a fraction 0..1, or nullopt when there is no total, and a status text.
using ProgressCallback = std::function<void(std::optional<double> fraction, const QString &status)>;

/// Finds a tool by its Windows file name ("ffmpeg.exe"); nullopt when it is missing.
using ToolFinder = std::function<std::optional<QString>(const QString &fileName)>;

/// Looks for `fileName` beside the running executable (its resolved folder).
/// On Windows only that file counts. Elsewhere the ".exe" suffix is dropped, and the system search
/// path and then our stand-in program beside the executable are tried next
/// ("realesrgan-ncnn-vulkan" -> "tarn-upscaler", "N_m3u8DL-RE" -> "tarn-hls-downloader").
std::optional<QString> findBundledTool(const QString &fileName);

/// The same lookup with the executable's folder given, for tests and for a caller that knows it.
/// `searchSystemPath` false skips the system search path (tests use it to make a tool missing).
std::optional<QString> findBundledTool(const QString &fileName, const QString &folder,
                                       bool searchSystemPath = true);

/// A ToolFinder over `folder` (empty: the running executable's folder).
ToolFinder bundledToolFinder(const QString &folder = {}, bool searchSystemPath = true);

/// The stand-in program name for a tool name without suffix, or empty when it has none.
QString standInToolName(const QString &toolName);

/// A title made safe as a file name: trimmed, each of \ / : * ? " < > | replaced by "_", and
/// "Tarn Player 视频" when nothing is left.
QString safeFileName(const QString &title);

/// `folder` + native separator + `name`, with native separators throughout (as tools expect them).
QString nativeJoin(const QString &folder, const QString &name);

/// Arguments that make ffmpeg print machine-readable progress on standard output.
QStringList ffmpegProgressArguments();

/// Microseconds from an ffmpeg progress line "out_time_us=<n>"; nullopt for any other line or a
/// value that is not a number ("N/A" at the start of a run).
std::optional<qint64> parseOutTimeUs(const QString &line);

/// Fraction done from an ffmpeg progress line: out_time_us / duration clamped to 0..1; nullopt
/// when the line carries no time or the duration is not positive.
std::optional<double> ffmpegProgressFraction(const QString &line, std::chrono::microseconds duration);

/// Whether the line is ffmpeg's final progress line "progress=end".
bool isFfmpegProgressEnd(const QString &line);

/// One ffmpeg encoder attempt: the encoder name and its own arguments.
struct EncoderAttempt
{
    QString encoder;
    QStringList arguments;
};

/// Decides from the kept error lines of a failed ffmpeg run whether the attempt's encoder is not
/// usable in this ffmpeg (so the next attempt should be tried) rather than a real failure.
///
/// A line counts when, lower-cased, it mentions "amf", "nvenc", "nvcuda", "cuda" or "encoder", or
/// reports one of the attempt's own options as unrecognized ("Unrecognized option 'qp_i'." is what
/// an ffmpeg built without AMF says about the AMF options). Only what ffmpeg says about the encoder
/// counts: lines that echo stream metadata ("encoder         : Lavf59.27.100") or name the inputs
/// and outputs ("Input #0, … from '/media/camfield.mp4':") do not, and `echoedTexts` (the paths and
/// title of the job) are ignored wherever ffmpeg repeats them, so that the verdict does not depend
/// on the folder a file lies in.
bool isEncoderUnavailable(const QStringList &errorLines, const EncoderAttempt &attempt,
                          const QStringList &echoedTexts = {});

/// The error line that best tells why the attempt's encoder failed: the last one that names the
/// encoder ("[libx264 @ …] width not divisible by 2 (161x91)"), else the last line, else `fallback`.
QString encoderFailureLine(const QStringList &errorLines, const EncoderAttempt &attempt,
                           const QString &fallback);

} // namespace tarn
