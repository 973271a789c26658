#pragma once
// Saves the current network media into a folder: direct files over HTTP(S), written as they arrive;
// HLS playlists through the bundled HLS downloader, which merges the stream with ffmpeg.

#include "bundled_tools.h"
#include "common/errors.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;

namespace tarn {

class ProcessRunner;
class PartialDownloadFile;

struct DownloadResult
{
    QString path; // full path of the saved file
};

/// The download ended because cancel() was called.
class DownloadCancelledException : public TarnException
{
public:
    DownloadCancelledException() : TarnException(QStringLiteral("Download cancelled")) {}
};

class MediaDownloadService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultConnectionTimeout{20000};

    /// Bounds on the disk and the pace of a direct download.
    struct Limits
    {
        /// Kept free on the disks of the save folder and the temporary folder.
        qint64 diskMargin = qint64(256) << 20;
        /// A transfer that gets fewer than minBytesPerWindow in a window fails.
        std::chrono::milliseconds progressWindow{30000};
        qint64 minBytesPerWindow = 64 * 1024;
    };

    /// `network` sends the direct downloads; `findTool` locates the HLS downloader and ffmpeg;
    /// the HLS downloader's temporary folders are made in `tempDir` (default: the system's).
    explicit MediaDownloadService(QNetworkAccessManager *network, ToolFinder findTool = bundledToolFinder(),
                                  QString tempDir = {}, QObject *parent = nullptr);
    /// Stops a running download and removes what it was writing; its flow ends at once with
    /// DownloadCancelledException, so its caller must check that it still exists.
    ~MediaDownloadService() override;

    /// Saves `url` into `directory` (created if missing) under a name made from `title`.
    /// A direct download is written to a ".part" file that gets its final name only when
    /// complete; no existing file is ever replaced. No download fills a disk: the last
    /// Limits::diskMargin bytes stay free, or it stops with "磁盘空间不足" and removes its file. Throws
    /// DownloadCancelledException after cancel(), StateException for the program's own checks,
    /// ProcessException for a failed tool, and TarnException with the message for the rest (address, HTTP
    /// status, network, disk).
    QCoro::Task<DownloadResult> download(ProgressCallback onProgress, QString directory, QString url,
                                         QString title);

    /// Stops the running download, if any: kills the downloader or drops the connection.
    void cancel();

    bool isRunning() const { return m_running; }

    /// TLS settings for direct downloads, for example a private CA in tests. The system's
    /// settings and certificate checks apply otherwise.
    void setSslConfiguration(const QSslConfiguration &configuration);
    /// Time without any progress after which a direct download fails (default 20 s).
    void setConnectionTimeout(std::chrono::milliseconds timeout) { m_connectionTimeout = timeout; }
    void setLimits(const Limits &limits) { m_limits = limits; }
    /// Where each running direct download notes its partial file, so that the next player can
    /// remove it if this one dies (the process's working folder); none by default.
    void setPartialFileRecordFolder(const QString &folder) { m_partialRecordFolder = folder; }

    /// The downloader's 19 arguments.
    static QStringList hlsDownloaderArguments(const QString &url, const QString &tempFolder,
                                              const QString &directory, const QString &baseName,
                                              const QString &ffmpeg);

private:
    QCoro::Task<std::optional<DownloadResult>> downloadDirect(ProgressCallback onProgress, QString directory,
                                                              QString url, QString title);
    QCoro::Task<DownloadResult> downloadHls(ProgressCallback onProgress, QString directory, QString url,
                                            QString title);
    void closeClient();

    QPointer<QNetworkAccessManager> m_network;
    ToolFinder m_findTool;
    QString m_tempDir;
    std::optional<QSslConfiguration> m_sslConfiguration;
    std::chrono::milliseconds m_connectionTimeout = defaultConnectionTimeout;
    Limits m_limits;
    QString m_partialRecordFolder;

    QPointer<QNetworkReply> m_client;               // the running direct download
    std::unique_ptr<PartialDownloadFile> m_partial; // the file it writes
    ProcessRunner *m_process;                       // the HLS downloader or the remux
    std::unique_ptr<QTemporaryDir> m_hlsTempFolder; // "tarn-hls-…" while the downloader runs
    QString m_remuxOutput;                          // the remux's output while ffmpeg writes it
    bool m_cancelled = false;
    bool m_running = false;
};

} // namespace tarn
