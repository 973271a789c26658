#pragma once
// What the offline job tests (AI upscaling, experimental interpolation) share: the progress they
// record, a look at an output's streams, stand-ins for ffmpeg and the upscaler, the tool finder
// over them, and the clips they work on.

#include "clips.h"
#include "core/bundled_tools.h"
#include "offline_tools_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarn::test {

/// One progress report of a job.
struct Report
{
    std::optional<double> fraction;
    QString status;
};

/// ffprobe's compact lines "codec|type|width|height|rate" for `file`'s streams.
inline QString probeStreams(const QString &file)
{
    const QString entries = QStringLiteral("codec_type,codec_name,width,height,avg_frame_rate");
    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v", "error", "-show_entries", "stream=" + entries, "-of", "compact=p=0:nk=1", file});
    ffprobe.waitForFinished(60000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

/// The non-empty lines of a text file (none when it does not exist).
inline QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

/// A tool finder that knows only the tools given ("ffmpeg.exe" -> path); an empty path is missing.
inline ToolFinder toolsAt(const QMap<QString, QString> &tools)
{
    return [tools](const QString &name) -> std::optional<QString> {
        const QString path = tools.value(name);
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
}

/// An ffmpeg stand-in `name` in `folder`. It logs "<arguments> | partial=<output exists>" to
/// `name`.log, then runs `encoderCases` (a shell case body matched against the -c:v value, with
/// `$out` the output path). What no case ends is passed to the real ffmpeg (`realFfmpeg`), or
/// else succeeds without writing anything, and a look at a file it made (four arguments) is then
/// answered the way ffmpeg answers for a one-second file.
inline QString writeFfmpegStandIn(const QString &folder, const QString &name, const QByteArray &encoderCases,
                                  bool realFfmpeg)
{
    const QByteArray probeAnswer = realFfmpeg
                                       ? QByteArray()
                                       : "if [ $# -eq 4 ] && [ -e \"$4\" ]; then\n"
                                         "  echo '  Duration: 00:00:01.00, start: 0.000000, bitrate: 1 "
                                         "kb/s' >&2; exit 1\nfi\n";
    return writeScript(folder, name,
                       probeAnswer +
                           "eval out=\\${$#}\n"
                           "p=no; [ -e \"$out\" ] && p=yes\n"
                           "echo \"$* | partial=$p\" >> '" +
                           QDir(folder).filePath(name + ".log").toUtf8() +
                           "'\n"
                           "enc=; prev=\n"
                           "for a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; done\n"
                           "case \"$enc\" in\n" +
                           encoderCases + "\nesac\n" + (realFfmpeg ? "exec ffmpeg \"$@\"\n" : "exit 0\n"));
}

/// The command lines a stand-in was called with.
inline QStringList standInCalls(const QString &standIn)
{
    return readLines(standIn + ".log");
}

/// An upscaler stand-in "realesrgan-ncnn-vulkan" in `folder`, with the model files the service checks
/// for in "models" beside it (placeholders: the stand-in does not read them). It logs
/// "<working folder>|<arguments>" to calls.log, then runs `body`.
inline QString writeUpscalerStandIn(const QString &folder, const QByteArray &body)
{
    QDir().mkpath(QDir(folder).filePath("models"));
    for (const char *model : {"models/realesr-animevideov3-x2.param", "models/realesr-animevideov3-x2.bin"}) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(model)));
        if (file.open(QIODevice::WriteOnly))
            file.write("stand-in");
    }
    return writeScript(folder, "realesrgan-ncnn-vulkan",
                       "echo \"$(pwd)|$*\" >> '" + QDir(folder).filePath("calls.log").toUtf8() + "'\n" +
                           body);
}

/// An upscaler body that doubles every frame with ffmpeg (-i IN -o OUT ...) and reports
/// "[done/total]" on standard output, and once more on standard error.
inline QByteArray doublingUpscalerBody()
{
    return "in=\"$2\"; out=\"$4\"\n"
           "total=$(ls \"$in\" | wc -l)\n"
           "ffmpeg -nostdin -loglevel error -y -start_number 0 -i \"$in/%08d.jpg\" "
           "-vf scale=iw*2:ih*2 -qscale:v 2 -start_number 0 \"$out/%08d.jpg\" || exit 1\n"
           "i=0; while [ $i -lt $total ]; do i=$((i+1)); echo \"[$i/$total]\"; done\n"
           "echo \"[$total/$total]\" >&2\n";
}

/// The command lines an upscaler stand-in was called with.
inline QStringList upscalerCalls(const QString &upscaler)
{
    return readLines(QFileInfo(upscaler).dir().filePath("calls.log"));
}

/// A one-second 161x91 clip in 4:4:4 (odd sizes, which H.264 in 4:2:0 cannot take) at `path`.
inline bool makeOddSizedClip(const QString &path)
{
    QProcess make;
    make.start("ffmpeg",
               {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=161x91:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv444p", path});
    return make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
}

/// The AMD encoder's arguments both jobs begin with.
inline QStringList amfArguments()
{
    return {"-usage", "transcoding", "-quality", "speed", "-rc", "cqp", "-qp_i", "22", "-qp_p", "24"};
}

/// The clip both jobs work on: 160x90 at 10 fps with audio, `seconds` long.
inline ClipSpec offlineJobClip(int seconds)
{
    return {.seconds = seconds, .width = 160, .height = 90, .fps = 10, .audio = true, .gop = 10};
}

} // namespace tarn::test
