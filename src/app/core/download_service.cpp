/*
 * Saves a network video into a folder, either as one direct HTTP transfer or, for an HLS playlist,
 * through an external downloader and, when its result is not an MP4, an ffmpeg remux. download()
 * checks the address and picks the way; the direct way can still hand over to the HLS way once the
 * response's content type shows a playlist. The open connection, the partial file, the temporary
 * folder and the remux output are members, so that cancel() and the destructor can reach them
 * while a coroutine is suspended. One m_cancelled flag serves both ways, which is why one service
 * runs one download at a time.
 */
#include "core/download_service.h"

#include "common/bounded_transfer.h"
#include "common/disk_space.h"
#include "core/download_names.h"
#include "core/partial_download_file.h"
#include "core/process_runner.h"
#include "core/uri.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>
#include <vector>

namespace tarn {

namespace {

// Least time between two progress reports of a direct download; chunks that arrive sooner are
// written without a report.
constexpr qint64 reportIntervalMs = 100;
// A response typed as a playlist is drained before the downloader fetches it again.
constexpr qint64 playlistDrainLimit = qint64(32) << 20;
// File systems such as FAT keep modification times in 2-second steps.
constexpr qint64 modificationTimeSlackMs = 2000;

QString display(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// mkpath() also succeeds when the folder already exists, so this can be called before every
// download.
void ensureDirectory(const QString &directory)
{
    if (!QDir().mkpath(directory))
        throw TarnException(QStringLiteral("无法创建文件夹：%1").arg(display(directory)));
}

// One decimal, held within 0 to 100: 42.46 gives "42.5%", and 100.3 gives "100.0%".
QString percentText(double percent)
{
    return QString::number(std::clamp(percent, 0.0, 100.0), 'f', 1) + QLatin1Char('%');
}

} // namespace

// An empty `tempDir` means the system's temporary folder. The one process runner is shared by the
// HLS downloader and the remux, which run one after the other.
MediaDownloadService::MediaDownloadService(QNetworkAccessManager *network, ToolFinder findTool,
                                           QString tempDir, QObject *parent)
    : QObject(parent), m_network(network), m_findTool(std::move(findTool)),
      m_tempDir(tempDir.isEmpty() ? QDir::tempPath() : std::move(tempDir)), m_process(new ProcessRunner(this))
{
}

MediaDownloadService::~MediaDownloadService()
{
    // The running flow ends here, as cancelled, while everything it uses still exists: aborting
    // the connection wakes a direct download, whose resume (queued to us) is delivered at once;
    // the runner ends an HLS flow itself. Its caller must check that its owner still exists.
    m_cancelled = true;
    closeClient();
    // Delivers only the calls already queued to this object, without running a whole event loop,
    // so the woken flow finishes before the members below are released.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // What a flow could not release is released here: the ".part" file, the downloader (killed
    // by its runner) and its folder.
    m_partial.reset();
    // Deleted here instead of being left to QObject's child cleanup, which would run only after
    // the members are gone. The folder and the remux output come afterwards, when no helper is
    // writing to them any more.
    delete m_process;
    m_hlsTempFolder.reset();
    if (!m_remuxOutput.isEmpty())
        QFile::remove(m_remuxOutput);
}

void MediaDownloadService::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_sslConfiguration = configuration;
}

// Only raises the flag and stops what is running; the suspended flow then wakes, cleans up and
// throws DownloadCancelledException itself. The flag goes first because a flow woken by the abort
// reads it to tell a cancel from a network failure. A call while idle has no lasting effect, since
// download() clears the flag.
void MediaDownloadService::cancel()
{
    m_cancelled = true;
    if (m_process->isRunning())
        m_process->cancel();
    if (m_client)
        m_client->abort();
}

// Lets go of the current reply, and does nothing when there is none, so it may be called
// repeatedly.
void MediaDownloadService::closeClient()
{
    if (QNetworkReply *reply = m_client.data()) {
        // Cleared before abort(), which can emit signals at once: code that runs from them must
        // already see that there is no connection.
        m_client.clear();
        reply->disconnect(this);
        reply->abort();
        // Deferred, because we may be inside a call made by the reply itself.
        reply->deleteLater();
    }
}

// `baseName` matters beyond this call: downloadHls() later finds the result by that name prefix.
// MP4 is asked for, but the caller still handles another container. "--auto-select" makes the
// downloader choose the streams without asking, as nobody is there to answer.
QStringList MediaDownloadService::hlsDownloaderArguments(const QString &url, const QString &tempFolder,
                                                         const QString &directory, const QString &baseName,
                                                         const QString &ffmpeg)
{
    return {url,
            QStringLiteral("--tmp-dir"),
            tempFolder,
            QStringLiteral("--save-dir"),
            directory,
            QStringLiteral("--save-name"),
            baseName,
            QStringLiteral("--ffmpeg-binary-path"),
            ffmpeg,
            QStringLiteral("--no-log"),
            QStringLiteral("--no-ansi-color"),
            QStringLiteral("--auto-select"),
            QStringLiteral("--mux-after-done"),
            QStringLiteral("format=mp4:muxer=ffmpeg"),
            QStringLiteral("--use-ffmpeg-concat-demuxer"),
            QStringLiteral("--disable-update-check"),
            QStringLiteral("--del-after-done"),
            QStringLiteral("--check-segments-count"),
            QStringLiteral("false")};
}

// The parameters are taken by value because the coroutine outlives the caller's expressions.
// Failures, including the checks before the first suspension, reach the caller when it awaits the
// task.
QCoro::Task<DownloadResult> MediaDownloadService::download(ProgressCallback onProgress, QString directory,
                                                           QString url, QString title)
{
    // Two downloads at once would share the connection, the process and the cancel flag.
    if (m_running)
        throw StateException(QStringLiteral("已有下载任务正在进行"));
    // Reset only after the running check, so a refused second call cannot undo a cancel meant for
    // the first.
    m_cancelled = false;
    if (!onProgress)
        onProgress = [](std::optional<double>, const QString &) {};

    const auto uri = parseUri(url);
    // Only web addresses: the network layer and the downloader would also read local schemes.
    if (!uri || (uri->scheme != QLatin1String("http") && uri->scheme != QLatin1String("https")))
        throw TarnException(QStringLiteral("无效的网络视频地址"));

    m_running = true;
    // Lowers the flag however the coroutine ends, by result or by exception. It is set up after
    // the address checks, so a refused address never marks the service as busy.
    struct RunningFlag
    {
        bool &flag;
        ~RunningFlag() { flag = false; }
    } running{m_running};

    // Compared in lower case, so a path ending in "INDEX.M3U8" takes this way too.
    if (uri->path.toLower().endsWith(QLatin1String(".m3u8")))
        co_return co_await downloadHls(onProgress, directory, url, title);
    std::optional<DownloadResult> direct = co_await downloadDirect(onProgress, directory, url, title);
    if (direct)
        co_return *direct;
    // The address names a playlist although its path does not say so.
    co_return co_await downloadHls(onProgress, directory, url, title);
}

// Gives the saved file, or nullopt when the response is a playlist, in which case no file has been
// created. Every failure is thrown, so nullopt has no other meaning.
QCoro::Task<std::optional<DownloadResult>> MediaDownloadService::downloadDirect(ProgressCallback onProgress,
                                                                                QString directory,
                                                                                QString url, QString title)
{
    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid())
        throw TarnException(QStringLiteral("无效的网络视频地址"));
    if (!m_network)
        throw StateException(QStringLiteral("网络连接不可用"));

    // Kept outside the try block so that the connection is closed on the normal way out as well,
    // before the HLS downloader starts.
    std::optional<DownloadResult> result;
    bool playlist = false;
    try {
        QNetworkRequest request(address);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tarn Player/1.0"));
        // The file is saved byte for byte, so no transparent decompression.
        request.setRawHeader("Accept-Encoding", "identity");
        // Any 20 s without progress, while connecting or later, ends the download.
        request.setTransferTimeout(int(m_connectionTimeout.count()));
        if (m_sslConfiguration)
            request.setSslConfiguration(*m_sslConfiguration);

        onProgress(std::nullopt, QStringLiteral("正在连接..."));
        QNetworkReply *reply = m_network->get(request);
        // From here on cancel() can abort the request.
        m_client = reply;

        // Must follow each co_await: while we were suspended, cancel() may have run or the reply
        // may have gone, and `reply` must not be touched then. Cancelling is checked first because
        // it also breaks the connection.
        const auto failIfGone = [this]() {
            if (m_cancelled)
                throw DownloadCancelledException();
            if (!m_client)
                throw TarnException(QStringLiteral("网络连接已断开"));
        };
        // Qt can report its transfer timeout as OperationCanceledError. The user's own cancel has
        // been caught by failIfGone() by then, so both codes are worded as a timeout: 20000 ms
        // reads as 20 seconds.
        const auto networkFailure = [this](QNetworkReply *failed) {
            const auto error = failed->error();
            if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
                return TarnException(QStringLiteral("连接超时：%1 秒内没有收到数据")
                                         .arg(double(m_connectionTimeout.count()) / 1000.0));
            }
            return TarnException(QStringLiteral("网络请求失败：%1").arg(failed->errorString()));
        };

        TransferLimits limits;
        limits.window = m_limits.progressWindow;
        limits.minBytesPerWindow = m_limits.minBytesPerWindow;
        BoundedBody body(reply, limits, this);
        const bool headArrived = co_await body.waitForHead();
        failIfGone();
        if (!headArrived)
            throw networkFailure(reply);
        // Without a status attribute this is 0, which the range check rejects like any other
        // status that is not 2xx.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300)
            throw TarnException(QStringLiteral("下载请求失败：HTTP %1").arg(status));

        const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        // Drops the parameters: "Application/X-mpegURL; charset=utf-8" becomes
        // "application/x-mpegurl", which the test below recognises.
        const QString mimeType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        if (mimeType.contains(QLatin1String("mpegurl"))) {
            // Drain the playlist (it is fetched again by the downloader) and go the HLS way.
            body.limitTo(playlistDrainLimit, QStringLiteral("播放列表"));
            body.checkDeclaredLength();
            // An empty chunk ends the body whether it completed or broke off, so the reply's error
            // has to be examined after the loop.
            for (;;) {
                const QByteArray drained = co_await body.next();
                failIfGone();
                if (drained.isEmpty())
                    break;
            }
            if (reply->error() != QNetworkReply::NoError)
                throw networkFailure(reply);
            playlist = true;
        } else {
            const QString extension = download::guessExtension(contentType, url);
            ensureDirectory(directory);
            // A missing header reads as 0 and counts as an unknown total, which also keeps zero
            // out of the divisions below.
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            const std::optional<qint64> total = length >= 1 ? std::optional<qint64>(length) : std::nullopt;
            // The disk keeps its margin, and a file that cannot fit is refused before it starts.
            DiskSpaceGuard disk(directory, m_limits.diskMargin);
            if (total)
                disk.require(*total);
            // Also covers an unknown total: a disk already short of its margin is refused before
            // the partial file is made.
            disk.reserve(0);
            const QString target = download::availablePath(directory, download::safeDownloadName(title) +
                                                                          QLatin1Char('.') + extension);
            m_partial = std::make_unique<PartialDownloadFile>(target, m_partialRecordFolder);

            qint64 received = 0;
            QElapsedTimer sinceReport;
            while (true) {
                const QByteArray chunk = co_await body.next();
                failIfGone();
                if (chunk.isEmpty())
                    break;
                // Asked before the write, so that the chunk cannot eat into the margin.
                disk.reserve(chunk.size());
                m_partial->write(chunk);
                received += chunk.size();
                // The timer is invalid until the first report, so the first chunk reports at once.
                // With a chunk every 30 ms, those at 30, 60 and 90 ms are skipped and the one at
                // 120 ms reports.
                if (sinceReport.isValid() && sinceReport.elapsed() < reportIntervalMs)
                    continue;
                if (total) {
                    // For example, 1,500,000 of 4,000,000 bytes gives 0.375 and "37.5%".
                    onProgress(std::clamp(double(received) / double(*total), 0.0, 1.0),
                               percentText(double(received) * 100.0 / double(*total)));
                } else {
                    onProgress(std::nullopt, QStringLiteral("已下载 ") + download::formatBytes(received));
                }
                sinceReport.start();
            }
            if (reply->error() != QNetworkReply::NoError)
                throw networkFailure(reply);
            // A connection that ends early must not pass for a complete file.
            if (total && received != *total) {
                throw TarnException(QStringLiteral("下载不完整：收到 %1，应为 %2")
                                        .arg(download::formatBytes(received), download::formatBytes(*total)));
            }
            // Reached only after the error and length checks, so only a complete body gets
            // committed.
            const QString saved = m_partial->commit();
            m_partial.reset();
            onProgress(1.0, QStringLiteral("下载完成"));
            result = DownloadResult{QDir::toNativeSeparators(saved)};
        }
    } catch (...) {
        // Whatever was thrown, a cancelled download ends as DownloadCancelledException; callers
        // need not tell an aborted connection from a cancel.
        const bool cancelled = m_cancelled;
        m_partial.reset();
        closeClient();
        if (cancelled)
            throw DownloadCancelledException();
        throw;
    }
    closeClient();
    if (playlist)
        co_return std::nullopt;
    co_return result;
}

// Runs the downloader, then looks for its result in the target folder, because the process reports
// only an exit code and text lines, not the file it wrote.
QCoro::Task<DownloadResult> MediaDownloadService::downloadHls(ProgressCallback onProgress, QString directory,
                                                              QString url, QString title)
{
    const std::optional<QString> downloader = m_findTool(QStringLiteral("N_m3u8DL-RE.exe"));
    const std::optional<QString> ffmpeg = m_findTool(QStringLiteral("ffmpeg.exe"));
    if (!downloader || !ffmpeg)
        throw StateException(QStringLiteral("缺少 HLS 下载组件，请重新生成便携版"));

    ensureDirectory(directory);
    // The downloader keeps the margin while it writes; a disk already below it is refused here.
    DiskSpaceGuard(directory, m_limits.diskMargin).reserve(0);
    // Checked separately, since the temporary folder may lie on another disk than the target.
    DiskSpaceGuard(m_tempDir, m_limits.diskMargin).reserve(0);
    const QString baseName = download::availableBaseName(directory, download::safeDownloadName(title));

    m_hlsTempFolder =
        std::make_unique<QTemporaryDir>(QDir(m_tempDir).filePath(QStringLiteral("tarn-hls-XXXXXX")));
    if (!m_hlsTempFolder->isValid()) {
        // Copied before the reset destroys the object that holds it.
        const QString reason = m_hlsTempFolder->errorString();
        m_hlsTempFolder.reset();
        throw TarnException(QStringLiteral("无法创建临时文件夹：%1（%2）").arg(display(m_tempDir), reason));
    }
    // Taken before the downloader starts, to recognise an old file later. A result dated 1.5 s
    // before this still passes within the 2 s slack; one dated 5 s before is refused.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QStringList arguments =
        hlsDownloaderArguments(url, display(m_hlsTempFolder->path()), display(directory), baseName, *ffmpeg);

    onProgress(std::nullopt, QStringLiteral("正在分析 HLS 流..."));
    const auto handleLine = [onProgress](const QString &line) {
        if (const auto progress = download::progressFromLine(line))
            onProgress(progress->fraction, progress->status);
    };
    // Our downloader ends a failure with "错误：" and the reason (full disk, a size limit, ...).
    QString reason;
    // Keeps the last such line: "错误：磁盘已满" gives "磁盘已满", as the marker is three characters long.
    // Capturing `reason` by reference works because the run is awaited while this coroutine's
    // frame lives.
    const auto handleErrorLine = [&reason, handleLine](const QString &line) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("错误：")))
            reason = trimmed.mid(3).left(300);
        handleLine(line);
    };
    ProcessResult run;
    std::exception_ptr runFailure;
    try {
        run = co_await m_process->run(*downloader, arguments, QFileInfo(*downloader).absolutePath(),
                                      handleLine, handleErrorLine);
    } catch (...) {
        // Held back so that the temporary folder is removed first, and so that a cancel takes
        // precedence over the failure it caused.
        runFailure = std::current_exception();
    }
    m_hlsTempFolder.reset(); // removes the folder; a failure to remove is ignored
    if (m_cancelled)
        throw DownloadCancelledException();
    if (runFailure)
        std::rethrow_exception(runFailure);
    if (run.exitCode != 0)
        throw ProcessException(QStringLiteral("HLS 下载失败 (%1)").arg(run.exitCode) +
                                   (reason.isEmpty() ? QString() : QStringLiteral("：") + reason),
                               *downloader, arguments);

    // The merged file: the newest file of ours directly in the folder.
    QFileInfoList candidates;
    const QString prefix = baseName.toLower();
    // Hidden and system files are listed too, so a result carrying those attributes is still
    // found.
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName().toLower();
        if (!entry.isFile() || !name.startsWith(prefix))
            continue;
        if (std::any_of(download::hlsResultEndings().begin(), download::hlsResultEndings().end(),
                        [&](const QString &ending) { return name.endsWith(ending); }))
            candidates.append(entry);
    }
    // Newest first; files with equal times keep the order of the listing.
    std::stable_sort(candidates.begin(), candidates.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });
    if (candidates.isEmpty())
        throw StateException(QStringLiteral("HLS 下载完成，但没有找到合并后的视频文件"));
    const QFileInfo found = candidates.first();

    // Checked on the downloader's own file: a remuxed copy is always new, even of an old file.
    if (found.lastModified().toUTC().msecsTo(start) > modificationTimeSlackMs)
        throw StateException(QStringLiteral("下载器没有生成新的视频文件"));

    QString resultPath = found.absoluteFilePath();
    // Another container is only rewrapped: "-c copy" keeps the streams as they are, and
    // "+faststart" moves the index to the front so that playback can begin before the whole file
    // is read.
    if (!found.fileName().toLower().endsWith(QLatin1String(".mp4"))) {
        // The copy is about as large as what it is made from.
        DiskSpaceGuard(directory, m_limits.diskMargin).require(found.size());
        // A free name, so "-y" has no earlier file of the user's to overwrite; it keeps ffmpeg
        // from stopping at a question.
        const QString output = download::availablePath(directory, baseName + QStringLiteral(".mp4"));
        const QStringList remuxArguments{QStringLiteral("-y"),         QStringLiteral("-i"),
                                         display(resultPath),          QStringLiteral("-c"),
                                         QStringLiteral("copy"),       QStringLiteral("-movflags"),
                                         QStringLiteral("+faststart"), display(output)};
        onProgress(std::nullopt, QStringLiteral("正在转换为 MP4..."));
        // Noted for the destructor, which removes the unfinished file if the service goes away
        // during the remux.
        m_remuxOutput = output;
        ProcessResult remux;
        std::exception_ptr remuxFailure;
        try {
            remux = co_await m_process->run(*ffmpeg, remuxArguments);
        } catch (...) {
            remuxFailure = std::current_exception();
        }
        // A cancel counts as failure even if ffmpeg had just finished with exit code 0.
        const bool failed = m_cancelled || remuxFailure || remux.exitCode != 0;
        // A stopped or failed remux leaves no half-written MP4 behind.
        if (failed)
            QFile::remove(output);
        // Forgotten before anything is thrown or returned, because the destructor deletes the file
        // named here and must not take a finished one.
        m_remuxOutput.clear();
        if (m_cancelled)
            throw DownloadCancelledException();
        if (remuxFailure)
            std::rethrow_exception(remuxFailure);
        if (remux.exitCode != 0)
            throw ProcessException(QStringLiteral("FFmpeg 合并 MP4 失败 (%1)").arg(remux.exitCode), *ffmpeg,
                                   remuxArguments);
        resultPath = output;
    }

    onProgress(1.0, QStringLiteral("下载完成"));
    co_return DownloadResult{QDir::toNativeSeparators(QDir::cleanPath(resultPath))};
}

} // namespace tarn
