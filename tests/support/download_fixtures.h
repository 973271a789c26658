/*
 * Builds a folder of small HLS streams and reads finished media back through ffprobe. One MP4 clip
 * is the source of every stream, copied without re-encoding except for the larger variant, so the
 * streams carry the same content. The steps run in order and stop at the first failure; the aesseq
 * stream encrypts the segments the ts step wrote, so it has to come after it. Tool failures are
 * described in the caller's error string, while a failed file write just returns false.
 */
#pragma once
// Tiny HLS streams for the download tests, made with ffmpeg and openssl: TS segments, AES-128 with
// an explicit IV, AES-128 with the media sequence number as IV, fMP4 segments, a master playlist
// with two variants, and a master playlist whose audio is a separate rendition.

#include "clips.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace tarn::test {

// Blocks until the program ends, for up to two minutes. The error string is written only on
// failure, so it must not be null, and a successful call leaves its old content alone.
inline bool runTool(const QString &program, const QStringList &args, QString *error)
{
    QProcess process;
    process.start(program, args);
    // A program that cannot be started also ends here, since waitForFinished returns false for it;
    // the message is then the command line with no tool output after the colon.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QLatin1String(": ") +
                 QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

// Replaces an existing file and counts a short write as failure. Missing folders are not created.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

/// Seconds of every stream made by makeHlsFixtures.
constexpr double hlsFixtureSeconds = 2.0;

/// Fills `root` with: clip.mp4, clip.ts, ts/, aes/, aesseq/, fmp4/, low/, high/, master.m3u8,
/// altvideo/, altaudio/, alt.m3u8 (each folder holding index.m3u8).
inline bool makeHlsFixtures(const QString &root, QString *error)
{
    // The root folder must already exist, because the clip is written into it before any mkpath
    // call.
    const QDir dir(root);
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    // The spec keeps its defaults of 24 fps and a keyframe interval of 24 frames, which gives a
    // keyframe at least once a second. Stream copy can cut only at keyframes, so the one-second
    // segments below depend on this.
    ClipSpec spec;
    spec.seconds = int(hlsFixtureSeconds);
    spec.width = 160;
    spec.height = 90;
    if (!makeClip(clip, spec)) {
        *error = QStringLiteral("ffmpeg could not make the clip");
        return false;
    }
    // The folders have to be there before keys, playlists and segments are written into them.
    for (const char *sub : {"ts", "aes", "aesseq", "fmp4", "low", "high", "altvideo", "altaudio"})
        dir.mkpath(QString::fromLatin1(sub));
    const QString ffmpeg = QStringLiteral("ffmpeg");
    // The vod type keeps every segment listed in the playlist instead of a sliding window of the
    // latest ones.
    const QStringList hls{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"};
    const auto ff = [&](QStringList args) {
        return runTool(ffmpeg, QStringList{"-nostdin", "-loglevel", "error", "-y"} + args, error);
    };

    if (!ff({"-i", clip, "-c", "copy", "-f", "mpegts", dir.filePath("clip.ts")}))
        return false;
    if (!ff(QStringList{"-i", clip, "-c", "copy"} + hls + QStringList{dir.filePath("ts/index.m3u8")}))
        return false;

    // AES-128 with an explicit IV, key address relative to the playlist.
    const QByteArray key = randomBytes(16);
    // The key info file has three lines: the key address as written into the playlist, the path
    // ffmpeg reads the key from, and the IV as 32 hex digits.
    if (!writeBytes(dir.filePath("aes/enc.key"), key) ||
        !writeBytes(dir.filePath("keyinfo.txt"), "enc.key\n" + dir.filePath("aes/enc.key").toUtf8() + '\n' +
                                                     randomBytes(16).toHex() + '\n'))
        return false;
    if (!ff(QStringList{"-i", clip, "-c", "copy"} + hls +
            QStringList{"-hls_key_info_file", dir.filePath("keyinfo.txt"), dir.filePath("aes/index.m3u8")}))
        return false;

    // AES-128 without IV: each segment is encrypted with its media sequence number (from 7).
    QByteArray seqPlaylist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n"
                             "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
    // The same key as in aes/, so the two encrypted streams differ in how the IV is found.
    if (!writeBytes(dir.filePath("aesseq/key.bin"), key))
        return false;
    // Walks ts/index0.ts, ts/index1.ts and so on until a number is missing, which ends the stream.
    for (int i = 0;; ++i) {
        const QString plain = dir.filePath(QStringLiteral("ts/index%1.ts").arg(i));
        if (!QFile::exists(plain))
            break;
        // The sequence number as a 128-bit hex value padded with zeros: segment 0 gives 31 zeros
        // and 7, segment 3 gives 30 zeros and 0a. The 7 must match EXT-X-MEDIA-SEQUENCE above.
        const QString iv = QStringLiteral("%1").arg(7 + i, 32, 16, QLatin1Char('0'));
        if (!runTool(QStringLiteral("openssl"),
                     {"aes-128-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv", iv, "-in", plain, "-out",
                      dir.filePath(QStringLiteral("aesseq/s%1.ts").arg(i))},
                     error))
            return false;
        seqPlaylist += "#EXTINF:1.000000,\ns" + QByteArray::number(i) + ".ts\n";
    }
    // Without the end tag a player would take the stream for a live one and keep reloading the
    // playlist.
    seqPlaylist += "#EXT-X-ENDLIST\n";
    if (!writeBytes(dir.filePath("aesseq/index.m3u8"), seqPlaylist))
        return false;

    // Fragmented MP4 segments need the initialization section that the playlist names in
    // EXT-X-MAP.
    if (!ff(QStringList{"-i", clip, "-c", "copy"} + hls +
            QStringList{"-hls_segment_type", "fmp4", dir.filePath("fmp4/index.m3u8")}))
        return false;

    // Two variants; the higher bandwidth is listed second.
    if (!ff(QStringList{"-i", clip, "-c", "copy"} + hls + QStringList{dir.filePath("low/index.m3u8")}))
        return false;
    // Scaling rules out stream copy for the video, so it is encoded again; -g 24 keeps the
    // one-second keyframes, and the audio is still copied.
    if (!ff(QStringList{"-i", clip, "-vf", "scale=320:180", "-c:v", "libx264", "-preset", "veryfast", "-g",
                        "24", "-c:a", "copy"} +
            hls + QStringList{dir.filePath("high/index.m3u8")}))
        return false;
    if (!writeBytes(dir.filePath("master.m3u8"), "#EXTM3U\n"
                                                 "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90\n"
                                                 "low/index.m3u8\n"
                                                 "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x180\n"
                                                 "high/index.m3u8\n"))
        return false;

    // Video and audio as separate playlists.
    if (!ff(QStringList{"-i", clip, "-an", "-c", "copy"} + hls +
            QStringList{dir.filePath("altvideo/index.m3u8")}))
        return false;
    if (!ff(QStringList{"-i", clip, "-vn", "-c", "copy"} + hls +
            QStringList{dir.filePath("altaudio/index.m3u8")}))
        return false;
    // The AUDIO value of the variant has to equal the GROUP-ID of the rendition, as that is what
    // ties the two playlists together.
    return writeBytes(
        dir.filePath("alt.m3u8"),
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=YES,URI=\"altaudio/index.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=160x90,AUDIO=\"aud\"\n"
        "altvideo/index.m3u8\n");
}

/// What ffprobe says about a media file.
struct ProbeInfo
{
    double duration = 0;
    int width = 0;
    bool video = false;
    bool audio = false;
};

// When ffprobe fails or times out, the fields it did not report keep their zero and false
// defaults.
inline ProbeInfo probe(const QString &path)
{
    ProbeInfo info;
    QProcess ffprobe;
    // Without wrappers the output is plain key=value lines, such as codec_type=video, width=160 or
    // duration=2.000000.
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "format=duration:stream=codec_type,width", "-of",
                   "default=noprint_wrappers=1", path});
    ffprobe.waitForFinished(60000);
    const QStringList lines = QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("duration=")))
            info.duration = line.mid(9).toDouble();
        else if (line == QLatin1String("codec_type=video"))
            info.video = true;
        else if (line == QLatin1String("codec_type=audio"))
            info.audio = true;
        else if (line.startsWith(QLatin1String("width=")) && line.mid(6).toInt() > 0)
            info.width = line.mid(6).toInt();
    }
    return info;
}

} // namespace tarn::test
