#include "thumbnail_service.h"

#include "process_runner.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <algorithm>
#include <exception>

namespace tarn {

ThumbnailService::ThumbnailService(ToolFinder findTool, QString tempDir, QObject *parent)
    : QObject(parent), m_findTool(std::move(findTool)),
      m_tempDir(tempDir.isEmpty() ? QDir::tempPath() : std::move(tempDir))
{
}

ThumbnailService::~ThumbnailService()
{
    // Kill every extraction first (each runner waits for its child and ends its flow as
    // cancelled), then remove whatever folders those flows have left.
    qDeleteAll(findChildren<ProcessRunner *>(QString(), Qt::FindDirectChildrenOnly));
    for (const QString &folder : std::as_const(m_tempFolders))
        QDir(folder).removeRecursively();
}

int ThumbnailService::bucketOf(std::chrono::microseconds position)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::max(position, std::chrono::microseconds::zero()));
    return int(seconds.count() / kBucketSeconds);
}

QStringList ThumbnailService::ffmpegArguments(std::chrono::microseconds position, const QString &source,
                                              const QString &outputFile)
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::max(position, std::chrono::microseconds::zero()))
                          .count();
    const QString seconds = QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
    return {QStringLiteral("-nostdin"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-an"),
            QStringLiteral("-sn"),
            QStringLiteral("-dn"),
            QStringLiteral("-ss"),
            seconds,
            QStringLiteral("-i"),
            source,
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=320:-2:force_original_aspect_ratio=decrease"),
            QStringLiteral("-y"),
            outputFile};
}

std::chrono::microseconds ThumbnailService::pictureTime(std::chrono::microseconds position,
                                                        std::chrono::microseconds duration)
{
    using std::chrono::microseconds;
    position = std::max(position, microseconds::zero());
    if (duration > microseconds::zero())
        position = std::min(position, std::max(microseconds::zero(), duration - kEndMargin));
    return position;
}

namespace {

qint64 wholeMilliseconds(std::chrono::microseconds position)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(position).count();
}

} // namespace

bool ThumbnailService::isKnownFailure(std::chrono::microseconds position) const
{
    return m_failedPositions.contains(wholeMilliseconds(position));
}

void ThumbnailService::rememberFailure(std::chrono::microseconds position)
{
    if (m_failedPositions.size() >= kMaxCachedBuckets)
        m_failedPositions.clear();
    m_failedPositions.insert(wholeMilliseconds(position));
}

std::optional<int> ThumbnailService::runningBucket() const
{
    return m_running ? m_runningBucket : std::nullopt;
}

void ThumbnailService::killRunning()
{
    // The killed flow ends on its own later and removes its folder.
    if (m_running)
        m_running->cancel();
    m_running = nullptr;
    m_runningBucket.reset();
}

void ThumbnailService::clearCache()
{
    ++m_generation;
    m_cache.clear();
    m_failedPositions.clear();
    killRunning();
}

void ThumbnailService::dispose()
{
    clearCache();
}

QCoro::Task<std::optional<QByteArray>> ThumbnailService::thumbnailAt(std::chrono::microseconds position,
                                                                     QString source,
                                                                     std::chrono::microseconds duration)
{
    const int bucket = bucketOf(position);
    if (const auto cached = m_cache.constFind(bucket); cached != m_cache.constEnd())
        co_return *cached;
    if (isKnownFailure(position))
        co_return std::nullopt;
    // The running extraction is making this picture: wait for it rather than answer "none".
    if (m_running && m_runningBucket == bucket) {
        QPointer self(this);
        while (self && m_running && m_runningBucket == bucket)
            co_await qCoro(this, &ThumbnailService::extractionEnded);
        if (!self)
            co_return std::nullopt;
        const auto done = m_cache.constFind(bucket);
        co_return done != m_cache.constEnd() ? std::optional<QByteArray>(*done) : std::nullopt;
    }

    killRunning();
    const auto ffmpeg = m_findTool(QStringLiteral("ffmpeg.exe"));
    if (!ffmpeg) {
        rememberFailure(position);
        co_return std::nullopt;
    }

    QTemporaryDir folderMaker(QDir(m_tempDir).filePath(QStringLiteral("tarn-thumb-XXXXXX")));
    if (!folderMaker.isValid())
        throw StateException(QStringLiteral("Cannot create a temporary folder in ") + m_tempDir);
    folderMaker.setAutoRemove(false);
    const QString folder = folderMaker.path();
    m_tempFolders.insert(folder);
    const QString output = nativeJoin(folder, QStringLiteral("thumb.png"));

    // One runner per extraction: a killed extraction may still be ending while the next starts.
    // The runner is our child, so this flow resumes only while we exist.
    auto *runner = new ProcessRunner(this);
    m_running = runner;
    m_runningBucket = bucket;
    const quint64 generation = m_generation;

    std::optional<QByteArray> picture;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        // ffmpeg makes nothing from a time past the last frame: near the end a second, earlier
        // time is tried.
        const std::chrono::microseconds first = pictureTime(position, duration);
        QList<std::chrono::microseconds> times{first};
        if (duration > std::chrono::microseconds::zero() && duration - first < 2 * kEndRetryStep)
            times << std::max(std::chrono::microseconds::zero(), first - kEndRetryStep);
        for (const std::chrono::microseconds time : times) {
            QFile::remove(output);
            const ProcessResult result = co_await runner->run(*ffmpeg, ffmpegArguments(time, source, output));
            // ffmpeg may exit 0 without writing the picture (e.g. a server that ignores Range).
            if (result.exitCode == 0 && QFileInfo::exists(output)) {
                QFile file(output);
                if (!file.open(QIODevice::ReadOnly))
                    throw StateException(QStringLiteral("Cannot read ") + output + QStringLiteral(": ") +
                                         file.errorString());
                picture = file.readAll();
                break;
            }
        }
    } catch (const ProcessCancelledException &) {
        // Killed for a newer request or because the source changed: no picture now, and nothing
        // remembered, so the bucket is extracted again when the pointer comes back to it.
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    // A result for a source that is no longer current must not land in the new source's cache.
    if (!failure && !cancelled && generation == m_generation) {
        if (!picture) {
            rememberFailure(position);
        } else {
            if (m_cache.size() >= kMaxCachedBuckets)
                m_cache.clear();
            m_cache.insert(bucket, *picture);
        }
    }
    if (m_running == runner) {
        m_running = nullptr;
        m_runningBucket.reset();
    }
    runner->deleteLater();
    QDir(folder).removeRecursively();
    m_tempFolders.remove(folder);
    Q_EMIT extractionEnded(bucket);

    if (failure)
        std::rethrow_exception(failure);
    co_return picture;
}

} // namespace tarn
