#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace tarn {

class PlayerScreenState;

/// org.mpris.MediaPlayer2: who the player is, raising its window and quitting it.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    MprisRootAdaptor(QObject *parent, std::function<void()> raise);

    bool canQuit() const { return true; }
    bool canRaise() const { return bool(m_raise); }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Tarn Player"); }
    QString desktopEntry() const { return QStringLiteral("tarn-player"); }
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;

public Q_SLOTS:
    void Raise();
    void Quit();

private:
    std::function<void()> m_raise;
};

/// org.mpris.MediaPlayer2.Player: the transport of the player screen. Positions are in
/// microseconds, the volume runs from 0 to 1.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    MprisPlayerAdaptor(QObject *parent, PlayerScreenState *screen);

    QString playbackStatus() const;
    double rate() const;
    void setRate(double rate);
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    double minimumRate() const;
    double maximumRate() const;
    bool canGoNext() const { return false; }
    bool canGoPrevious() const { return false; }
    bool canPlay() const;
    bool canPause() const { return canPlay(); }
    bool canSeek() const;
    bool canControl() const { return true; }

    /// The object path that names the media now open; a new one for every opened source.
    QDBusObjectPath trackId() const;
    /// Called when the screen opened another source.
    void advanceTrack() { ++m_track; }
    /// The screen has no stopped state of its own: after Stop the status says "Stopped" until
    /// playback starts again or another source opens (the service calls leaveStopped then).
    bool stopped() const { return m_stopped; }
    void leaveStopped() { m_stopped = false; }
    /// Called when Stop changed the status without the screen noticing (it was paused already).
    void setStatusListener(std::function<void()> listener) { m_statusChanged = std::move(listener); }

public Q_SLOTS:
    void Next() {}
    void Previous() {}
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position);
    void OpenUri(const QString &uri);

Q_SIGNALS:
    void Seeked(qlonglong position);

private:
    PlayerScreenState *m_screen;
    quint64 m_track = 0;
    bool m_stopped = false;
    std::function<void()> m_statusChanged;
};

} // namespace tarn
