#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace tarn {

/// How the video is scaled: plain bilinear, the high-quality lanczos chain, or GPU shaders.
struct ScalingProfile
{
    enum class Kind { standard, lanczos, shaders };
    Kind kind = Kind::standard;
    QStringList shaderPaths; // shaders only, in loading order
};

/// Display-resampled interpolation. With a target the display rate is taken to be that target;
/// without one it is `displayRate` (the window's screen), when known.
struct InterpolationSetting
{
    bool enabled = false;
    std::optional<double> targetFps;
    std::optional<double> displayRate;
};

/// What became of a picture setting.
enum class SettingOutcome {
    applied,      // set, and the video output reports it in effect
    unavailable,  // the engine could not take it (gone, or a value refused)
    notSupported, // taken, but the video output does not report it in effect
};

/// One track of the loaded file, in the player's terms.
struct MediaTrack
{
    enum class Kind { video, audio, subtitle };
    Kind kind = Kind::video;
    int id = 0;       // the engine's number for it among the tracks of its kind, from 1
    QString title;    // as the file (or the added subtitle) names it; may be empty
    QString language; // the language tag the file gives; may be empty
    bool selected = false;
    bool external = false; // read from a file of its own (an added subtitle file)
    bool coverArt = false; // a still picture embedded in a sound file, not a video

    bool operator==(const MediaTrack &) const = default;
};
using MediaTracks = QList<MediaTrack>;

/// The values the frame-rate badge and the statistics panel show; each may be unknown.
struct TelemetrySample
{
    std::optional<double> estimatedFps;        // the decoder's frame-rate estimate
    std::optional<double> containerFps;        // what the container declares
    std::optional<double> displayFps;          // the display rate the engine works with
    std::optional<double> estimatedDisplayFps; // the display rate it measured
    std::optional<double> cacheSpeed;          // bytes per second
    std::optional<double> cachedSeconds;
    std::optional<double> bufferingPercent;
    std::optional<double> cachedBytes;
    std::optional<double> width;
    std::optional<double> height;

    bool operator==(const TelemetrySample &) const = default;
};

/// The playback engine as the screen state sees it. Every signal is delivered on the UI thread;
/// value signals fire only when the value changes.
///
/// What every implementation promises (the engine contract tests hold each one to it):
/// - open() reports the stopped state (playing false, completed false, position 0, duration 0) and
///   then playing true before it returns; the file itself loads later.
/// - A load that fails gives exactly one errorOccurred(), naming the file, and leaves the engine
///   not playing and not buffering. Anything reported for an earlier load is dropped once a newer
///   open() has been issued.
/// - A seek issued before the file has loaded is ignored: use open(address, start) to begin later.
/// - Failures that leave playback going (an unreadable track, a stream that cannot seek) arrive as
///   warningOccurred(); a video output that refuses what it was given (a shader) as rendererFailed().
/// - Once a file has loaded, tracksChanged() lists its tracks (video, audio, subtitles, added
///   subtitle files among them) and reports every change of the selection; between files the
///   list is empty.
/// - After dispose() no signal is emitted.
class MediaEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MediaEngine() override = default;

    /// Stops what plays, loads `address` (a file: URI reaches the engine as its local path, a
    /// network address unchanged) starting at `start`, and plays. Throws TarnException only when
    /// the engine cannot take the request (it has been disposed); a file that cannot be played is
    /// reported through errorOccurred().
    virtual void open(const QString &address, std::chrono::microseconds start) = 0;
    void open(const QString &address) { open(address, std::chrono::microseconds{0}); }
    /// At the end of the media seeks to 0 first, then flips pause.
    virtual void playOrPause() = 0;
    /// Pauses; nothing when already paused.
    virtual void pause() = 0;
    /// Absolute seek, whole milliseconds. Ignored while no file is loaded.
    virtual void seek(std::chrono::milliseconds position) = 0;
    /// Shows the next (or the previous) frame and stays paused. Ignored while no file is loaded.
    virtual void stepFrame(bool forward) = 0;
    virtual void setVolume(double volume) = 0;
    /// Throws TarnException for a rate not above 0.
    virtual void setRate(double rate) = 0;
    /// Adds and selects a subtitle track from a file: URI. The current subtitle text is cleared
    /// first. Completes once the engine has taken the file; throws TarnException with the reason
    /// when it cannot be read.
    virtual QCoro::Task<void> addSubtitle(QString uri, QString title) = 0;
    /// Plays the audio track, or shows the subtitle track, with this id; for subtitles nullopt
    /// shows none. Ignored for an id the loaded file does not have. tracksChanged() follows.
    virtual void selectTrack(MediaTrack::Kind kind, std::optional<int> id) = 0;
    // Picture settings and telemetry, in the screen's terms: what these mean to the native player
    // stays inside the engine.
    /// Hardware decoding where safe and the read-ahead of network streams.
    virtual void applyPlaybackDefaults() = 0;
    /// applied once the output reads back the profile's scaler (lanczos) or every shader (shaders);
    /// unavailable when a value is refused or the engine is gone.
    virtual QCoro::Task<SettingOutcome> applyScaling(ScalingProfile profile) = 0;
    /// Switching on is applied once "interpolation" reads back on; unavailable as above.
    virtual QCoro::Task<SettingOutcome> applyInterpolation(InterpolationSetting setting) = 0;
    /// The playing video's frame rate: the decoder's estimate, else the container's.
    virtual QCoro::Task<std::optional<double>> videoFrameRate() = 0;
    /// While observed, telemetryChanged() reports changes of the sample, at most once per batch of
    /// changes the engine reports together. Nothing is reported once unobserved.
    virtual void setTelemetryObserved(bool observed) = 0;
    /// The latest sample (all unknown while not observed).
    TelemetrySample telemetry() const { return m_telemetry; }

    /// Whether a native instance exists (false after dispose).
    virtual bool isAlive() const = 0;
    /// Destroys the native instance; no signal is emitted afterwards.
    virtual void dispose() = 0;

Q_SIGNALS:
    void positionChanged(std::chrono::microseconds position);
    void durationChanged(std::chrono::microseconds duration);
    void volumeChanged(double volume);
    void rateChanged(double rate);
    void playingChanged(bool playing);
    void completedChanged(bool completed);
    void bufferingChanged(bool buffering);
    /// The file that was opened last cannot be played: it failed to load or stopped with an error.
    void errorOccurred(const QString &text);
    /// The file has loaded (its duration is known from here on, when it has one).
    void fileLoaded();
    /// Something failed while playback goes on.
    void warningOccurred(const QString &text);
    /// The video output refused what it was asked to draw with (e.g. a shader).
    void rendererFailed(const QString &text);
    void subtitleTextChanged(const QString &text);
    void tracksChanged(const tarn::MediaTracks &tracks);
    void telemetryChanged(const tarn::TelemetrySample &sample);

protected:
    /// Stores `sample` and reports it when it differs from the last one.
    void publishTelemetry(const TelemetrySample &sample);
    /// Forgets the sample without a report (telemetry no longer observed).
    void resetTelemetry() { m_telemetry = {}; }

private:
    TelemetrySample m_telemetry;
};

} // namespace tarn
