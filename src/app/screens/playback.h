#pragma once
// Playback as the other features see it: what plays, where it is, and what can be asked of it.

#include "engine/media_engine.h"
#include "models/media_entry.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

namespace tarn {

/// The seam between playback and the features that read what plays or ask for a playback
/// operation (sources, downloads, the offline jobs, telemetry, the action table, the desktop's media
/// controls, the tests). They depend on this alone. PlaybackController implements it over the
/// engine and keeps what is only its own: the engine binding, its state, the retry's busy sign and
/// the views' side (their properties, texts and menu choices), so changing how playback is done
/// rebuilds the controller and the coordinator, not every feature.
///
/// What follows from the state the implementation reports is worked out here, once.
class Playback : public QObject
{
    Q_OBJECT
    // Named to the QML tooling only as the base whose signals notify PlaybackController's properties.
    QML_ANONYMOUS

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

    /// The rates on offer (the rate menu's values).
    static QVariantList rates();

    // What plays.
    virtual const std::optional<MediaEntry> &current() const = 0;
    bool hasCurrent() const { return current().has_value(); }
    QString currentTitle() const { return current() ? current()->title : QString(); }
    QString currentSource() const { return current() ? current()->source : QString(); }
    bool currentIsNetwork() const { return current() && current()->isNetwork(); }
    bool currentIsHls() const;
    QString currentHost() const;
    virtual QString errorText() const = 0;
    virtual bool hasError() const = 0;
    /// The current media failed to open or play; playing it means opening it again.
    virtual bool failed() const = 0;
    virtual bool loading() const = 0;
    virtual bool isPlaying() const = 0;
    virtual double rate() const = 0;
    virtual double volume() const = 0;
    virtual std::chrono::microseconds position() const = 0;
    virtual std::chrono::microseconds duration() const = 0;
    double positionMs() const { return position().count() / 1000.0; }
    double durationMs() const { return duration().count() / 1000.0; }
    virtual QString subtitleText() const = 0;
    virtual QString subtitleName() const = 0;
    virtual const MediaTracks &tracks() const = 0;
    /// The loaded file has no picture of its own (a cover picture does not count): it is sound.
    bool audioOnly() const;
    /// A sound file with an embedded cover picture, which the stage shows.
    bool hasCoverArt() const;
    /// A kind's tracks are offered for choosing only while it has more than one.
    bool offersAudioTracks() const;
    bool offersSubtitleTracks() const;

    // What can be asked of it.
    /// Play or pause; with nothing open, asks for a file (openFileWanted); with a media that
    /// failed, asks to open it again (retryWanted).
    virtual void togglePlayback() = 0;
    /// Pauses a media that plays, also while a retry shows its ring: unlike a press of the play
    /// button it cannot be taken twice (the desktop's media controls ask for it). Nothing when
    /// nothing plays.
    virtual void pause() = 0;
    /// Steps from the target of the seek still under way, else from the reported position, so
    /// that quick presses and key repeats all count.
    virtual void seekBy(std::chrono::microseconds delta) = 0;
    virtual void seekTo(std::chrono::microseconds target) = 0;
    /// The same in milliseconds, as the views and the desktop's media controls count; seekTo()
    /// goes to whole milliseconds.
    virtual void seekBy(double deltaMs) = 0;
    virtual void seekTo(double targetMs) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void toggleMute() = 0;
    virtual void setRate(double rate) = 0;
    /// The next lower (or higher) of rates(); nothing beyond the ends.
    virtual void stepRate(bool up) = 0;
    /// One frame on (or back) while paused; nothing while playing.
    virtual bool stepFrame(bool forward) = 0;
    virtual void dismissError() = 0;
    /// The media failed with `text`; a cause the engine or Qt gives in English is shown in Chinese.
    virtual void showError(const QString &text) = 0;
    virtual void clearError() = 0;
    virtual void setLoading(bool loading) = 0;
    /// The subtitle text is cleared while a new subtitle file is being added.
    virtual void clearSubtitleText() = 0;
    virtual void setSubtitleName(const QString &name) = 0;

Q_SIGNALS:
    void currentChanged();
    void errorChanged();
    void loadingChanged();
    void playingChanged();
    void rateChanged();
    void volumeChanged();
    void positionChanged();
    void durationChanged();
    void subtitleTextChanged();
    void subtitleNameChanged();
    void tracksChanged();
    /// The play button was pressed with nothing open.
    void openFileWanted();
    /// The play button was pressed on a media that failed.
    void retryWanted();
    /// The media played to its end.
    void completed();

protected:
    explicit Playback(QObject *parent) : QObject(parent) {}
};

} // namespace tarn
