#pragma once
// Playback and transport over the engine: the implementation of Playback, and the views' side of it.

#include "engine/media_engine.h"
#include "models/media_entry.h"
#include "screens/playback.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace tarn {

class PendingTimer;
class ScreenContext;

/// Follows the engine's reports and drives it. The other features reach it as Playback; the views
/// and the screen's coordinator reach the whole of it. (The base is named in full so that the QML
/// tooling finds it.)
class PlaybackController : public tarn::Playback
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString currentSource READ currentSource NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool currentIsNetwork READ currentIsNetwork NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool currentIsHls READ currentIsHls NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString currentHost READ currentHost NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool failed READ failed NOTIFY errorChanged FINAL)
    /// A retry shows its busy sign (at once, not after the usual wait).
    Q_PROPERTY(bool retrying READ retrying NOTIFY retryingChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged FINAL)
    Q_PROPERTY(double rate READ rate NOTIFY rateChanged FINAL)
    Q_PROPERTY(QString rateText READ rateText NOTIFY rateChanged FINAL)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged FINAL)
    Q_PROPERTY(double positionMs READ positionMs NOTIFY positionChanged FINAL)
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged FINAL)
    Q_PROPERTY(double durationMs READ durationMs NOTIFY durationChanged FINAL)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged FINAL)
    Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged FINAL)
    Q_PROPERTY(QString subtitleText READ subtitleText NOTIFY subtitleTextChanged FINAL)
    Q_PROPERTY(QString subtitleName READ subtitleName NOTIFY subtitleNameChanged FINAL)
    /// The rate menu's choices as maps with "value", "label", "selected".
    Q_PROPERTY(QVariantList rateChoices READ rateChoices NOTIFY rateChanged FINAL)
    Q_PROPERTY(bool audioOnly READ audioOnly NOTIFY tracksChanged FINAL)
    Q_PROPERTY(bool hasCoverArt READ hasCoverArt NOTIFY tracksChanged FINAL)
    /// The track menus' choices as maps with "id", "label", "selected"; the subtitles' first
    /// choice (id 0) turns them off.
    Q_PROPERTY(QVariantList audioTrackChoices READ audioTrackChoices NOTIFY tracksChanged FINAL)
    Q_PROPERTY(QVariantList subtitleTrackChoices READ subtitleTrackChoices NOTIFY tracksChanged FINAL)
    Q_PROPERTY(bool offersAudioTracks READ offersAudioTracks NOTIFY tracksChanged FINAL)
    Q_PROPERTY(bool offersSubtitleTracks READ offersSubtitleTracks NOTIFY tracksChanged FINAL)

public:
    explicit PlaybackController(ScreenContext &context, QObject *parent = nullptr);
    ~PlaybackController() override;

    /// Follows the engine's reports (once, after the engine exists).
    void bind(MediaEngine *engine);

    // Playback.
    const std::optional<MediaEntry> &current() const override { return m_current; }
    QString errorText() const override { return m_errorText.value_or(QString()); }
    bool hasError() const override { return m_errorText.has_value(); }
    bool failed() const override { return m_failed; }
    bool loading() const override { return m_loading; }
    bool isPlaying() const override { return m_isPlaying; }
    double rate() const override { return m_rate; }
    double volume() const override { return m_volume; }
    std::chrono::microseconds position() const override { return m_position; }
    std::chrono::microseconds duration() const override { return m_duration; }
    QString subtitleText() const override { return m_subtitleText; }
    QString subtitleName() const override { return m_subtitleName.value_or(QString()); }
    const MediaTracks &tracks() const override { return m_tracks; }
    Q_INVOKABLE void togglePlayback() override;
    void pause() override;
    void seekBy(std::chrono::microseconds delta) override;
    void seekTo(std::chrono::microseconds target) override;
    Q_INVOKABLE void seekBy(double deltaMs) override;
    Q_INVOKABLE void seekTo(double targetMs) override;
    Q_INVOKABLE void setVolume(double volume) override;
    Q_INVOKABLE void toggleMute() override;
    Q_INVOKABLE void setRate(double rate) override;
    void stepRate(bool up) override;
    bool stepFrame(bool forward) override;
    Q_INVOKABLE void dismissError() override;
    void showError(const QString &text) override;
    void clearError() override;
    void setLoading(bool loading) override;
    void clearSubtitleText() override;
    void setSubtitleName(const QString &name) override;

    // Its own state.
    /// A retry is showing its busy sign.
    bool retrying() const { return m_retrySign != nullptr; }
    bool fileLoaded() const { return m_fileLoaded; }
    bool buffering() const { return m_buffering; }
    double lastVolume() const { return m_lastVolume; }
    /// The target of the seek the engine has not yet reported landing at.
    std::optional<std::chrono::microseconds> pendingSeekTarget() const;

    // What only the views use.
    QString rateText() const { return rateLabel(m_rate); }
    QString positionText() const;
    QString durationText() const;
    QVariantList rateChoices() const;
    QVariantList audioTrackChoices() const;
    QVariantList subtitleTrackChoices() const;
    /// A track's name in the menus: its language and its title, or its number.
    static QString trackLabel(const MediaTrack &track);
    /// The rate button's text: "1.0×", "0.5×", "0.75×", "1.33×".
    static QString rateLabel(double rate);
    Q_INVOKABLE static QString formatTime(double ms);
    Q_INVOKABLE void selectAudioTrack(int id);
    /// 0 turns the subtitles off.
    Q_INVOKABLE void selectSubtitleTrack(int id);

    // What the screen's coordinator does with playback.
    /// `entry` is being opened: it becomes current, and what belonged to the last one is cleared.
    void beginOpen(const MediaEntry &entry);
    /// The next beginOpen() opens the current media again after a failure: the buffering ring
    /// shows for at least kRetrySignTime, and an error that comes sooner waits for it.
    void beginRetry();
    /// Waits until the file just opened has loaded (or failed, or another was opened), at most
    /// `limit`; true when it loaded.
    QCoro::Task<bool> waitUntilLoaded(std::chrono::milliseconds limit);
    /// Stops telling the platform to keep the display awake.
    void release();

Q_SIGNALS:
    void bufferingChanged();
    void retryingChanged();

private:
    void setPlaying(bool playing);
    void setPosition(std::chrono::microseconds position);
    void setDuration(std::chrono::microseconds duration);
    void keepDisplayAwake(bool awake);
    void applyError(const QString &text);
    void endRetrySign();

    ScreenContext &m_context;
    std::optional<MediaEntry> m_current;
    std::optional<QString> m_errorText;
    std::optional<QString> m_subtitleName;
    QString m_subtitleText;
    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_duration{0};
    double m_volume = 100.0;
    double m_lastVolume = 100.0;
    double m_rate = 1.0;
    MediaTracks m_tracks;
    std::optional<std::chrono::microseconds> m_seekTarget; // the latest seek, until it lands
    std::chrono::milliseconds m_seekIssuedAt{0};
    bool m_buffering = false;
    bool m_isPlaying = false;
    bool m_loading = false;
    bool m_fileLoaded = false; // the engine has loaded the file of the latest open
    bool m_failed = false;     // the latest open failed, or its file stopped with an error
    bool m_retryRequested = false;
    std::unique_ptr<PendingTimer> m_retrySign; // runs while a retry shows its ring
    std::optional<QString> m_heldError;        // an error that waits for the retry's ring
    bool m_displayAwake = false;               // what the platform was last told
};

} // namespace tarn
