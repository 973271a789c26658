#pragma once

#include "engine/media_engine.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

struct mpv_handle;
struct mpv_event;

namespace tarn {

class MpvCore;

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
    struct Options
    {
        /// Folder in which the engine creates (and later removes) its disk-cache folder. Empty: the
        /// system temporary folder.
        QString tempFolder;
        /// Extra options set after the defaults, e.g. {"ao", "null"} for tests without a sound
        /// device.
        QList<std::pair<QString, QString>> extraOptions;
    };

    /// Creates and initialises the native instance. Throws TarnException when libmpv refuses.
    explicit MpvEngine(const Options &options, QObject *parent = nullptr);
    explicit MpvEngine(QObject *parent = nullptr) : MpvEngine(Options{}, parent) {}
    ~MpvEngine() override;

    void open(const QString &address) override;
    void playOrPause() override;
    void seek(std::chrono::milliseconds position) override;
    void setVolume(double volume) override;
    void setRate(double rate) override;
    void addSubtitle(const QString &uri, const QString &title) override;
    bool setProperty(const QString &name, const QString &value) override;
    std::optional<QString> getProperty(const QString &name) override;
    bool isAlive() const override;
    void dispose() override;

    /// The native instance, shared with the video item's renderer (see MpvCore). Null after
    /// dispose.
    std::shared_ptr<MpvCore> core() const { return m_core; }
    /// Called by the video item once its render context exists: video goes to the render API.
    void attachVideoOutput();
    /// Called by the video item after it freed its render context while the engine lives on.
    void detachVideoOutput();
    /// The folder of the disk cache (empty after dispose).
    QString cacheFolder() const;

    /// How often position changes are reported at most; the last position always follows.
    static constexpr std::chrono::milliseconds positionInterval{100};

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

    void command(std::initializer_list<QByteArray> args);
    void setAsync(const char *name, const QByteArray &value);
    void setDoubleAsync(const char *name, double value);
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
    int m_pendingRequests = 0; // asynchronous requests whose reply has not been read yet
    QString m_address;         // the last address opened

    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_pendingPosition{0};
    std::chrono::microseconds m_duration{0};
    std::optional<double> m_volume;
    std::optional<double> m_rate;
    bool m_playing = false;
    bool m_completed = false;
    bool m_buffering = false;
    std::optional<QString> m_subtitleText;
    QTimer m_positionTimer;
    QElapsedTimer m_sinceLastPosition;

    // Inputs of the buffering state, as last reported by the core.
    bool m_fileActive = false;
    bool m_fileStarting = false;
    bool m_openAwaitingStart = false; // open() was called and its file has not started yet
    bool m_fileFailed = false;        // the current file ended with an error: not playing, pause or not
    bool m_pausedForCache = false;
    bool m_coreIdle = true;
    bool m_paused = true;

    // Written from libmpv's threads: keeps at most one drain queued.
    std::atomic_bool m_drainQueued{false};
};

} // namespace tarn
