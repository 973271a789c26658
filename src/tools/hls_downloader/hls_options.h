#pragma once
// Command line of the HLS downloader.

#include <QString>
#include <QStringList>
#include <optional>

namespace tarn::hls {

struct Options
{
    QString input;    // playlist address
    QString tmpDir;   // where segments are kept while downloading
    QString saveDir;  // folder of the merged file
    QString saveName; // merged file name without extension
    QString ffmpeg = QStringLiteral("ffmpeg");
    QString muxFormat = QStringLiteral("mp4"); // mp4 or mkv
    bool deleteAfterDone = false;
    double requestTimeoutSeconds = 30;        // without data, a transfer fails (and is retried)
    qint64 keepFreeBytes = qint64(256) << 20; // left free on the disks of both folders
};

/// The options, or the message explaining what is wrong with the command line.
struct ParsedOptions
{
    std::optional<Options> options;
    QString error;
    bool help = false;
};

ParsedOptions parseOptions(const QStringList &arguments);
QString usage();

} // namespace tarn::hls
