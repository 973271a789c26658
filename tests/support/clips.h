#pragma once
// Generates short media clips with ffmpeg for tests.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarn::test {

struct ClipSpec
{
    int seconds = 3;
    int width = 320;
    int height = 180;
    int fps = 24;
    bool audio = true;
    int gop = 24; // keyframe interval in frames
};

/// Writes an H.264/AAC MP4 (faststart) to `path`. Returns false when ffmpeg fails.
inline bool makeClip(const QString &path, const ClipSpec &spec = {})
{
    const QString d = QString::number(spec.seconds);
    QStringList args{"-nostdin",
                     "-loglevel",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                         .arg(spec.width)
                         .arg(spec.height)
                         .arg(spec.fps)
                         .arg(d)};
    if (spec.audio)
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=frequency=440:duration=%1").arg(d);
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "veryfast"
         << "-g" << QString::number(spec.gop) << "-pix_fmt"
         << "yuv420p";
    if (spec.audio)
        args << "-c:a"
             << "aac"
             << "-shortest";
    args << "-movflags"
         << "+faststart" << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

/// makeClip, unless a file already exists at `path` (clips shared by several tests of one run).
inline bool ensureClip(const QString &path, const ClipSpec &spec)
{
    return QFile::exists(path) || makeClip(path, spec);
}

} // namespace tarn::test
