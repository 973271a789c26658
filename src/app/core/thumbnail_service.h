#pragma once
// Still pictures of the current media for the timeline's seek preview, taken by ffmpeg.

#include "bundled_tools.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <optional>

namespace tarn {

class ProcessRunner;

/// One PNG (320 pixels wide) per four-second bucket of the current source, kept in memory.
/// At most one extraction runs at a time; a request for another bucket kills the running one.
class ThumbnailService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBucketSeconds = 4;
    static constexpr int kMaxCachedBuckets = 80;
    /// A picture is taken at most this long before the end: the last frame of a video at 10 frames
    /// per second or more starts within it, and ffmpeg makes no picture from a time past it.
    static constexpr std::chrono::milliseconds kEndMargin{100};
    /// When no picture came from near the end (the sound runs on past the picture), a second try
    /// is made this much earlier.
    static constexpr std::chrono::seconds kEndRetryStep{1};

    /// `findTool` locates ffmpeg; temporary folders are made in `tempDir`.
    explicit ThumbnailService(ToolFinder findTool = bundledToolFinder(), QString tempDir = {},
                              QObject *parent = nullptr);
    ~ThumbnailService() override;

    /// The bucket of a position: whole seconds (negative counts as 0) divided by 4, rounded down.
    static int bucketOf(std::chrono::microseconds position);

    /// The PNG bytes for the bucket of `position` in `source` (a path or a network address), or
    /// nullopt when no picture could be made. `duration` (0: unknown) keeps the picture's time
    /// within the media. A bucket's picture is kept; a failure is remembered for that position
    /// only, so another position of the bucket is tried again. While an earlier request extracts
    /// the same bucket, this waits for that extraction and answers from its result (nullopt if it
    /// was killed). Throws only when ffmpeg cannot be started or the picture cannot be read.
    QCoro::Task<std::optional<QByteArray>> thumbnailAt(std::chrono::microseconds position, QString source,
                                                       std::chrono::microseconds duration = {});

    /// When the picture for `position` is taken, given the media's `duration` (0: unknown).
    static std::chrono::microseconds pictureTime(std::chrono::microseconds position,
                                                 std::chrono::microseconds duration);

    /// Forgets every picture. The source is about to change, so a running extraction (which
    /// belongs to the old source) is killed and its result dropped.
    void clearCache();

    /// Kills the running extraction and forgets everything; called when the screen goes away.
    void dispose();

Q_SIGNALS:
    /// An extraction ended (finished, failed or killed) and its folder is gone.
    void extractionEnded(int bucket);

public:
    /// For tests and diagnostics: whether the bucket has a picture.
    bool isCached(int bucket) const { return m_cache.contains(bucket); }
    /// Whether no picture could be made for this position (whole milliseconds).
    bool isKnownFailure(std::chrono::microseconds position) const;
    int cachedCount() const { return int(m_cache.size()); }
    /// The bucket being extracted, if any.
    std::optional<int> runningBucket() const;

    /// The ffmpeg arguments for one picture (exposed for tests).
    static QStringList ffmpegArguments(std::chrono::microseconds position, const QString &source,
                                       const QString &outputFile);

private:
    void killRunning();
    void rememberFailure(std::chrono::microseconds position);

    ToolFinder m_findTool;
    QString m_tempDir;
    QHash<int, QByteArray> m_cache;
    QSet<qint64> m_failedPositions; // whole milliseconds; at most kMaxCachedBuckets
    QPointer<ProcessRunner> m_running;
    std::optional<int> m_runningBucket;
    // Bumped whenever the cache is emptied, so a result for an earlier source is not stored.
    quint64 m_generation = 0;
    // Folders of extractions in flight, removed by the destructor if their flow has not.
    QSet<QString> m_tempFolders;
};

} // namespace tarn
