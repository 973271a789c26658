#pragma once
// Playback and transport: what plays, where it is, how loud and how fast, whether it failed.

#include "engine/media_engine.h"
#include "models/media_entry.h"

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

class PlaybackController : public QObject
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
    /// The current media failed to open or play; playing it means opening it again.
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
    /// The loaded file has no picture of its own (a cover picture does not count): it is sound.
    Q_PROPERTY(bool audioOnly READ audioOnly NOTIFY tracksChanged FINAL)
    /// A sound file with an embedded cover picture, which the stage shows.
    Q_PROPERTY(bool hasCoverArt READ hasCoverArt NOTIFY tracksChanged FINAL)
    /// The track menus' choices as maps with "id", "label", "selected"; the subtitles' first
    /// choice (id 0) turns them off. Each is offered only while its kind has more than one track.
    Q_PROPERTY(QVariantList audioTrackChoices READ audioTrackChoices NOTIFY tracksChanged FINAL)
    Q_PROPERTY(QVariantList subtitleTrackChoices READ subtitleTrackChoices NOTIFY tracksChanged FINAL)
    Q_PROPERTY(bool offersAudioTracks READ offersAudioTracks NOTIFY tracksChanged FINAL)
    Q_PROPERTY(bool offersSubtitleTracks READ offersSubtitleTracks NOTIFY tracksChanged FINAL)

public:
    static constexpr std::chrono::seconds kSeekStep{10};
    static constexpr double kVolumeStep = 5.0;
    /// A seek counts as landed once the engine reports a position this close to its target.
    static constexpr std::chrono::milliseconds kSeekLandingTolerance{1000};
    /// How long a seek that never lands (a stream that cannot seek) stays the base of the next.
    static constexpr std::chrono::milliseconds kSeekLandingLimit{2000};
    /// How long a retry shows the buffering ring at least, so that a media that fails again at
    /// once is seen to have been tried.
    static constexpr std::chrono::milliseconds kRetrySignTime{700};

    explicit PlaybackController(ScreenContext &context, QObject *parent = nullptr);
    ~PlaybackController() override;

    /// Follows the engine's reports (once, after the engine exists).
    void bind(MediaEngine *engine);

    const std::optional<MediaEntry> &current() const { return m_current; }
    bool hasCurrent() const { return m_current.has_value(); }
    QString currentTitle() const { return m_current ? m_current->title : QString(); }
    QString currentSource() const { return m_current ? m_current->source : QString(); }
    bool currentIsNetwork() const { return m_current && m_current->isNetwork(); }
    bool currentIsHls() const;
    QString currentHost() const;
    QString errorText() const { return m_errorText.value_or(QString()); }
    bool hasError() const { return m_errorText.has_value(); }
    bool failed() const { return m_failed; }
    /// A retry is showing its busy sign.
    bool retrying() const { return m_retrySign != nullptr; }
    bool loading() const { return m_loading; }
    bool isPlaying() const { return m_isPlaying; }
    bool fileLoaded() const { return m_fileLoaded; }
    double rate() const { return m_rate; }
    QString rateText() const { return rateLabel(m_rate); }
    double volume() const { return m_volume; }
    double lastVolume() const { return m_lastVolume; }
    std::chrono::microseconds position() const { return m_position; }
    std::chrono::microseconds duration() const { return m_duration; }
    double positionMs() const { return m_position.count() / 1000.0; }
    double durationMs() const { return m_duration.count() / 1000.0; }
    QString positionText() const;
    QString durationText() const;
    bool buffering() const { return m_buffering; }
    QString subtitleText() const { return m_subtitleText; }
    QString subtitleName() const { return m_subtitleName.value_or(QString()); }
    QVariantList rateChoices() const;
    const MediaTracks &tracks() const { return m_tracks; }
    bool audioOnly() const;
    bool hasCoverArt() const;
    QVariantList audioTrackChoices() const;
    QVariantList subtitleTrackChoices() const;
    bool offersAudioTracks() const;
    bool offersSubtitleTracks() const;
    /// A track's name in the menus: its language and its title, or its number.
    static QString trackLabel(const MediaTrack &track);

    /// The rate button's text: "1.0×", "0.5×", "0.75×", "1.33×".
    static QString rateLabel(double rate);
    static QVariantList rates();
    Q_INVOKABLE static QString formatTime(double ms);

    // The views' operations.
    /// Play or pause; with nothing open, asks for a file (openFileWanted); with a media that
    /// failed, asks to open it again (retryWanted).
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void seekBy(double deltaMs);
    /// The timeline seeks to whole milliseconds.
    Q_INVOKABLE void seekTo(double targetMs);
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void setRate(double rate);
    /// The next lower (or higher) of the rate menu's values; nothing beyond the ends.
    void stepRate(bool up);
    /// One frame on (or back) while paused; nothing while playing.
    bool stepFrame(bool forward);
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void selectAudioTrack(int id);
    /// 0 turns the subtitles off.
    Q_INVOKABLE void selectSubtitleTrack(int id);

    /// Steps from the target of the seek still under way, else from the reported position, so
    /// that quick presses and key repeats all count.
    void seekBy(std::chrono::microseconds delta);
    void seekTo(std::chrono::microseconds target);
    /// The target of the seek the engine has not yet reported landing at.
    std::optional<std::chrono::microseconds> pendingSeekTarget() const;

    // What the screen's coordinator does with playback.
    /// `entry` is being opened: it becomes current, and what belonged to the last one is cleared.
    void beginOpen(const MediaEntry &entry);
    /// The next beginOpen() opens the current media again after a failure: the buffering ring
    /// shows for at least kRetrySignTime, and an error that comes sooner waits for it.
    void beginRetry();
    void showError(const QString &text);
    void clearError();
    void setLoading(bool loading);
    /// The subtitle text is cleared while a new subtitle file is being added.
    void clearSubtitleText();
    void setSubtitleName(const QString &name);
    /// Waits until the file just opened has loaded (or failed, or another was opened), at most
    /// `limit`; true when it loaded.
    QCoro::Task<bool> waitUntilLoaded(std::chrono::milliseconds limit);
    /// Stops telling the platform to keep the display awake.
    void release();

Q_SIGNALS:
    void currentChanged();
    void errorChanged();
    void loadingChanged();
    void playingChanged();
    void rateChanged();
    void volumeChanged();
    void positionChanged();
    void durationChanged();
    void bufferingChanged();
    void subtitleTextChanged();
    void subtitleNameChanged();
    void tracksChanged();
    /// The play button was pressed with nothing open.
    void openFileWanted();
    /// The play button was pressed on a media that failed.
    void retryWanted();
    void retryingChanged();
    /// The media played to its end.
    void completed();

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
