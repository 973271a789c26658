#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace tarn {

/// The playback engine as the screen state sees it. Every signal is delivered on the UI thread;
/// value signals fire only when the value changes.
class MediaEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MediaEngine() override = default;

    /// Stops what plays, loads `address` (a file: URI reaches the engine as its local path, a
    /// network address unchanged) and starts playing. Throws TarnException when the engine refuses.
    virtual void open(const QString &address) = 0;
    /// At the end of the media seeks to 0 first, then flips pause.
    virtual void playOrPause() = 0;
    /// Absolute seek, whole milliseconds.
    virtual void seek(std::chrono::milliseconds position) = 0;
    virtual void setVolume(double volume) = 0;
    /// Throws TarnException for a rate not above 0.
    virtual void setRate(double rate) = 0;
    /// Adds and selects a subtitle track from a file: URI.
    virtual void addSubtitle(const QString &uri, const QString &title) = 0;
    /// Sets a property from text. Returns false only when the engine is gone or the call could not
    /// be made; the engine's own verdict on the value is not reported.
    virtual bool setProperty(const QString &name, const QString &value) = 0;
    /// Reads a property as text; an unavailable property reads as empty text. nullopt when the
    /// engine is gone.
    virtual std::optional<QString> getProperty(const QString &name) = 0;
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
    void errorOccurred(const QString &text);
    void subtitleTextChanged(const QString &text);
};

} // namespace tarn
