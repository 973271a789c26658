#pragma once

#include "engine/media_engine.h"
#include "engine/mpv_core.h"
#include "engine/mpv_properties.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

struct mpv_handle;
struct mpv_event;
struct mpv_event_end_file;

namespace tarn {

/// The answer to one command whose outcome a caller awaits: an empty text for success, else the
/// reason it failed.
class EngineCommandReply : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished(const QString &error);
};

/// The answer to one asynchronous property request: libmpv's error code and, for a read, the
/// value. Replies arrive in the order the requests were issued.
class PropertyReply : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    int error = 0;
    QVariant value; // a read's value; invalid when unavailable
Q_SIGNALS:
    void finished();
};

/// MediaEngine over libmpv.
///
/// Thread use: every method is called on the UI thread. libmpv wakes us from its own threads
/// through the wakeup callback, which only queues `drainEvents` onto the UI thread; events are
/// read and turned into signals there. Writes go through asynchronous libmpv calls so the UI never
/// waits for the player core (a read waits only for the writes issued before it).
class MpvEngine : public MediaEngine
{
    Q_OBJECT
public:
    /// How long a load may take before it counts as failed, unless the options say otherwise.
    static constexpr std::chrono::milliseconds defaultLoadTimeout{20000};
    /// How deep playlists may name further playlists within one load. libmpv loads an entry that
    /// is a playlist in turn, without a bound: one that names itself, directly or through others,
    /// is fetched again and again until the load is stopped.
    static constexpr int maxPlaylistNesting = 8;

    struct Options
    {
        /// Folder in which the engine creates (and later removes) its disk-cache folder. Empty: the
        /// system temporary folder.
        QString tempFolder;
        /// Extra options set after the defaults, e.g. {"ao", "null"} for tests without a sound
        /// device.
        QList<std::pair<QString, QString>> extraOptions;
        /// How long a load may go on without the file loading or failing before it is stopped and
        /// reported as failed (an HLS master playlist whose variants lead back to it loads for ever).
        std::chrono::milliseconds loadTimeout = defaultLoadTimeout;
    };

    /// Creates and initialises the native instance. Throws TarnException when libmpv refuses.
    explicit MpvEngine(const Options &options, QObject *parent = nullptr);
    explicit MpvEngine(QObject *parent = nullptr) : MpvEngine(Options{}, parent) {}
    ~MpvEngine() override;

    using MediaEngine::open;
    void open(const QString &address, std::chrono::microseconds start) override;
    void playOrPause() override;
    void pause() override;
    void seek(std::chrono::milliseconds position) override;
    void stepFrame(bool forward) override;
    void setVolume(double volume) override;
    void setRate(double rate) override;
    QCoro::Task<void> addSubtitle(QString uri, QString title) override;
    void selectTrack(MediaTrack::Kind kind, std::optional<int> id) override;
    bool setProperty(const QString &name, const QString &value);
    void applyPlaybackDefaults() override;
    QCoro::Task<SettingOutcome> applyScaling(ScalingProfile profile) override;
    QCoro::Task<SettingOutcome> applyInterpolation(InterpolationSetting setting) override;
    QCoro::Task<std::optional<double>> videoFrameRate() override;
    void setTelemetryObserved(bool observed) override;
    bool isAlive() const override;

    /// Reads a property as text once every request issued before has run, without blocking: an
    /// unavailable property reads as empty text; nullopt when it does not exist or the engine is
    /// gone.
    QCoro::Task<std::optional<QString>> readProperty(QString name);
    void dispose() override;

    /// Before the screen's first open: starts loading `address` at once, so that libmpv opens,
    /// probes and starts decoding it while the window is being built. The open() that follows for
    /// the same address, from its start, takes this load over instead of loading again; any other
    /// open replaces it. Until that open() the engine reads no events: they belong to it.
    void preopen(const QString &address);
    /// The native instance, shared with the video item's renderer (see MpvCore). Null after
    /// dispose.
    std::shared_ptr<MpvCore> core() const { return m_core; }
    /// Called by the video item once its render context exists: video goes to the render API.
    void attachVideoOutput();
    /// Called by the video item after it freed its render context while the engine lives on.
    void detachVideoOutput();
    /// For a file opened while the window is being shown: requests to libmpv wait until a video
    /// item's render context exists, which then switches the output on and sends them from the
    /// render thread (the file starts once, with video, and without waiting for the UI thread).
    void holdRequestsUntilVideoOutput();
    /// Sends the held requests without video output, where no render context came (the window
    /// drew its first frame without one). The output arrives later as for any loaded file.
    void releaseHeldRequests();
    /// The folder of the disk cache (empty after dispose).
    QString cacheFolder() const;

    /// Where libmpv puts the picture in the window it draws into, as fractions of that window
    /// (its video margins). libmpv applies them in order with the other requests.
    void placeVideo(const QRectF &area);
    /// The area last placed; null before any.
    std::optional<QRectF> videoArea() const { return m_videoArea; }
    /// Before the first open: places the video where the window is expected to show it, so that
    /// the file's first frame is drawn there already.
    void placeVideoAhead(const QRectF &area);
    /// The area placed ahead, as libmpv has it, while nothing else has been placed since.
    std::optional<QRectF> videoAreaAhead() const { return m_videoAreaAhead; }

    /// How often position changes are reported at most; the last position always follows.
    static constexpr std::chrono::milliseconds positionInterval{100};
    /// How long error lines of a playing file wait for the file to end with an error before they
    /// count as a warning.
    static constexpr std::chrono::milliseconds warningSettleTime{250};

Q_SIGNALS:
    /// Emitted by dispose() before the instance is released, so that a video item frees its
    /// render context at once instead of keeping the instance alive until its next teardown.
    void disposing();
    /// Emitted by attachVideoOutput(): from now on an opened file's video reaches the video item.
    void videoOutputAttached();

private:
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void handlePropertyChange(const QString &name, int format, const void *data);
    void handleLogMessage(const QString &prefix, const QString &text);
    void handleCommandReply(uint64_t id, int error, int64_t entryId);
    /// Sends "loadfile" with `args` after the address; its answer names the current load.
    void requestLoad(const QByteArray &target, const QList<QByteArray> &options);
    void sendOpen(const QString &address, std::chrono::microseconds start);
    bool awaitingLoad() const { return m_loadReplyId != 0 || !m_loadStarted; }
    void handleStartFile(int64_t entryId);
    void handleEndFile(const mpv_event_end_file &end);
    /// Whether a playlist entry belongs to the current load: the entry it created, or one that a
    /// playlist it opened expanded into.
    bool isLoadEntry(int64_t entryId) const;
    /// The load has taken too long: it is stopped and reported as failed.
    void handleLoadTimeout();
    /// Ends the current load as failed with `report`, without waiting for libmpv.
    void failLoad(const QString &report);
    /// The same, reported at the end of the drain under way.
    void markLoadFailed(const QString &report);
    void handleFileLoaded();
    /// Sends what a drain has gathered: a failed load, subtitle answers, renderer failures.
    void flushReports();
    void flushWarnings();

    void command(std::initializer_list<QByteArray> args, uint64_t replyId = 1);
    void setAsync(const char *name, const QByteArray &value);
    void setDoubleAsync(const char *name, double value);
    /// Sets "pause"; the core's reports of it count again once every such request is answered.
    void requestPause(bool paused);
    /// Sends (or holds) a property set answered on the shared reply id; throws when refused.
    void sendSet(const char *name, MpvCore::Request request);
    /// Asynchronous set and read whose replies a coroutine awaits; null when libmpv refused the
    /// request outright or the engine is gone.
    std::shared_ptr<PropertyReply> requestSet(const char *name, const QByteArray &value);
    std::shared_ptr<PropertyReply> requestGet(const char *name, int format);
    /// Sends (or holds) a request answered on `id` and registers the reply that waits for it.
    std::shared_ptr<PropertyReply> sendAwaited(uint64_t id, MpvCore::Request request);
    /// Requests every set in order; an empty list when one was refused outright.
    QList<std::shared_ptr<PropertyReply>> requestSettings(const mpv::Settings &settings);
    void finishPropertyReply(uint64_t id, int error, int format, const void *data);
    void handleTelemetryChange(const char *name, int format, const void *data);
    void requireAlive(const char *operation) const;

    void reportPosition(std::chrono::microseconds position);
    void flushPosition();
    void setPlaying(bool playing);
    void setCompleted(bool completed);
    void updateBuffering();

    static void wakeup(void *context);

    // UI thread only.
    std::shared_ptr<MpvCore> m_core;
    mpv_handle *m_handle = nullptr;
    int m_pendingRequests = 0;              // asynchronous requests whose reply has not been read yet
    int m_pauseRequests = 0;                // the pause requests among them
    QString m_address;                      // the last address opened
    QByteArray m_preopened;                 // the target a preopen() is loading until open() takes it over
    std::optional<QRectF> m_videoArea;      // as libmpv has it (the margins' six decimals)
    std::optional<QRectF> m_videoAreaAhead; // placed ahead and not replaced since
    bool m_drainHeld = false;               // events came while a preopened load waited for its open()

    /// One error line of libmpv's log.
    struct LogLine
    {
        QString module;
        QString text;
    };
    /// A sub-add in flight: its reply and the error lines logged while it ran.
    struct SubtitleCommand
    {
        uint64_t replyId = 0;
        std::shared_ptr<EngineCommandReply> reply;
        std::optional<int> error; // set once libmpv answered
        QList<LogLine> lines;
    };

    // The load the reports belong to: the file started by the latest open(). Every report of an
    // earlier load is dropped once a newer open() has been issued.
    uint64_t m_loadReplyId = 0; // reply id of the latest loadfile; 0 once libmpv answered it
    int64_t m_loadId = -1;      // playlist entry of the current load (from that answer)
    /// An entry a playlist of the current load expanded into.
    struct ExpandedEntry
    {
        bool started = false;
        int depth = 0; // playlists above it, the load's own file included
    };
    QHash<int64_t, ExpandedEntry> m_expandedEntries;
    bool m_loadStarted = false; // libmpv has started the current load's file
    QString m_loadName;         // its path or address, as named in reports
    QString m_previousLoadName;
    bool m_loadLoaded = false;      // the current load reached "file loaded"
    bool m_loadFailed = false;      // the current load ended with an error, not reported yet
    int m_loadError = 0;            // libmpv's error code of that end
    QList<LogLine> m_loadLines;     // error lines of the current load while it loads or fails
    QList<LogLine> m_heldWarnings;  // error lines of a playing file, waiting to settle
    QList<LogLine> m_rendererLines; // error lines of the video output
    QList<SubtitleCommand> m_subtitleCommands;
    QHash<uint64_t, std::shared_ptr<PropertyReply>> m_propertyReplies;
    bool m_telemetryObserved = false;
    bool m_telemetryDirty = false; // changed during this drain, not reported yet
    TelemetrySample m_telemetrySample;
    uint64_t m_nextReplyId = 1000;
    QTimer m_warningTimer;
    QTimer m_loadTimer;  // runs from a load's request until its file loads or fails
    QString m_ownReport; // the report of a load we ended ourselves, sent with the others

    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_pendingPosition{0};
    std::chrono::microseconds m_duration{0};
    std::optional<double> m_volume;
    std::optional<double> m_rate;
    bool m_playing = false;
    bool m_completed = false;
    bool m_buffering = false;
    std::optional<QString> m_subtitleText;
    MediaTracks m_tracks;
    QTimer m_positionTimer;
    QElapsedTimer m_sinceLastPosition;

    // Inputs of the buffering state, as last reported by the core.
    bool m_fileActive = false;
    bool m_fileStarting = false;
    bool m_fileFailed = false; // the current file ended with an error: not playing, pause or not
    bool m_pausedForCache = false;
    bool m_coreIdle = true;
    bool m_paused = true;

    // Written from libmpv's threads: keeps at most one drain queued.
    std::atomic_bool m_drainQueued{false};
};

} // namespace tarn
