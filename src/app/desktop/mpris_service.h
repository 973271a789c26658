#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <functional>

namespace tarn {

class PlayerScreenState;
class MprisPlayerAdaptor;

/// Media keys and the desktop's media controls: the player's MPRIS interfaces on the session bus.
/// The bus name is org.mpris.MediaPlayer2.tarnplayer, or org.mpris.MediaPlayer2.tarnplayer.instance<pid>
/// when another player window holds it. Changes of the screen are announced with PropertiesChanged,
/// and a jump of the playing position with Seeked.
class MprisService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *objectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char *busName = "org.mpris.MediaPlayer2.tarnplayer";

    /// `raise` brings the player's window to the front (may be empty). Nothing is registered when
    /// `bus` is not connected.
    MprisService(PlayerScreenState *screen, std::function<void()> raise,
                 QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~MprisService() override;

    /// The bus name taken, or empty when the player could not register.
    QString serviceName() const { return m_serviceName; }

private:
    void announceChanges();
    void checkForSeek();
    QVariantMap playerProperties() const;

    PlayerScreenState *m_screen;
    QDBusConnection m_bus;
    MprisPlayerAdaptor *m_player = nullptr;
    QString m_serviceName;
    QString m_source;
    QVariantMap m_announced;
    bool m_wasPlaying = false;
    std::chrono::microseconds m_lastPosition{0};
    QElapsedTimer m_sinceLastPosition;
};

} // namespace tarn
