#pragma once
// Generates short media clips with ffmpeg for tests.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <utility>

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

/// Writes a Matroska file of `seconds` with one video track, two audio tracks ("eng" titled
/// "English", "jpn" titled "Commentary") and two subtitle tracks ("chi" titled "简体中文", "eng"
/// untitled), none of the subtitles flagged default. With `single` true: one audio and one subtitle
/// track only. Returns false when ffmpeg fails.
inline bool makeMultiTrackClip(const QString &path, bool single = false, int seconds = 4)
{
    const QString d = QString::number(seconds);
    const QString first = path + QStringLiteral(".1.srt");
    const QString second = path + QStringLiteral(".2.srt");
    for (const auto &[file, text] :
         {std::pair{first, QByteArray("1\n00:00:00,000 --> 00:00:30,000\n第一条字幕\n")},
          std::pair{second, QByteArray("1\n00:00:00,000 --> 00:00:30,000\nSecond subtitle\n")}}) {
        QFile srt(file);
        if (!srt.open(QIODevice::WriteOnly) || srt.write(text) != text.size())
            return false;
    }
    QStringList args{
        "-nostdin", "-loglevel", "error", "-y",
        "-f",       "lavfi",     "-i",    QStringLiteral("testsrc2=size=160x90:rate=25:duration=%1").arg(d),
        "-f",       "lavfi",     "-i",    QStringLiteral("sine=frequency=440:duration=%1").arg(d),
        "-f",       "lavfi",     "-i",    QStringLiteral("sine=frequency=660:duration=%1").arg(d),
        "-i",       first,       "-i",    second,
        "-map",     "0:v",       "-map",  "1:a"};
    if (!single)
        args << "-map"
             << "2:a";
    args << "-map"
         << "3:s";
    if (!single)
        args << "-map"
             << "4:s";
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "veryfast"
         << "-pix_fmt"
         << "yuv420p"
         << "-c:a"
         << "aac"
         << "-c:s"
         << "srt"
         << "-metadata:s:a:0"
         << "language=eng"
         << "-metadata:s:a:0"
         << "title=English"
         << "-metadata:s:s:0"
         << "language=chi"
         << "-metadata:s:s:0"
         << "title=简体中文"
         << "-disposition:s:0"
         << "0";
    if (!single)
        args << "-metadata:s:a:1"
             << "language=jpn"
             << "-metadata:s:a:1"
             << "title=Commentary"
             << "-metadata:s:s:1"
             << "language=eng"
             << "-disposition:s:1"
             << "0";
    args << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    const bool ok = ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                    ffmpeg.exitCode() == 0;
    QFile::remove(first);
    QFile::remove(second);
    return ok;
}

} // namespace tarn::test
