/*
 * Exports the MPRIS adaptors on the given bus and tells clients what changed. The constructor
 * registers the object, takes a name and then connects to the playback's signals; without a name
 * it connects nothing. State signals lead to announceChanges(), which compares a fresh snapshot
 * with the last one and sends the difference. Position reports go to checkForSeek(), which relies
 * on the source that announceChanges() recorded.
 */
#include "desktop/mpris_service.h"

#include "desktop/mpris_adaptors.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cmath>

namespace tarn {

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// A reported position further than this from where playback should be is a seek.
constexpr std::chrono::microseconds kSeekTolerance{1500000};

} // namespace

MprisService::MprisService(PlayerScreenState *screen, std::function<void()> raise, QDBusConnection bus,
                           QObject *parent)
    : QObject(parent), m_screen(screen), m_bus(std::move(bus))
{
    // Qt D-Bus finds adaptors as children of the exported object, and they are deleted with it.
    new MprisRootAdaptor(this, std::move(raise));
    m_player = new MprisPlayerAdaptor(this, screen);
    // The object is registered before the name, so a client that sees the name appear can already
    // call it.
    if (!m_bus.isConnected() || !m_bus.registerObject(QString::fromLatin1(objectPath), this))
        return;
    QDBusConnectionInterface *names = m_bus.interface();
    for (const QString &name : {QString::fromLatin1(busName), QStringLiteral("%1.instance%2")
                                                                  .arg(QLatin1String(busName))
                                                                  .arg(QCoreApplication::applicationPid())}) {
        // DontQueueService makes a taken name fail at once instead of waiting for its owner, so
        // the loop can go on to the name with the process id, such as one ending in .instance4242.
        if (names && names->registerService(name, QDBusConnectionInterface::DontQueueService,
                                            QDBusConnectionInterface::DontAllowReplacement) ==
                         QDBusConnectionInterface::ServiceRegistered) {
            m_serviceName = name;
            break;
        }
    }
    // Undoes the export. The empty m_serviceName also tells the destructor that there is nothing
    // to release.
    if (m_serviceName.isEmpty()) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        return;
    }

    Playback *playback = screen->playback();
    // The playing state and the snapshot are taken before connecting, so the first signal sends
    // differences from here. m_source is not set yet: a source already open counts as new at the
    // first announcement and moves the track from 0 to 1.
    m_wasPlaying = playback->isPlaying();
    m_player->setStatusListener([this] { announceChanges(); });
    m_announced = playerProperties();
    // checkForSeek() reads this timer, so it must be running before the first position report.
    m_sinceLastPosition.start();
    // The list compiles only while these signals share one type; a signal with other parameters
    // needs its own connect().
    for (const auto signal : {&Playback::currentChanged, &Playback::playingChanged, &Playback::rateChanged,
                              &Playback::durationChanged, &Playback::volumeChanged})
        connect(playback, signal, this, &MprisService::announceChanges);
    connect(playback, &Playback::positionChanged, this, &MprisService::checkForSeek);
}

MprisService::~MprisService()
{
    if (m_serviceName.isEmpty())
        return;
    m_bus.unregisterObject(QString::fromLatin1(objectPath));
    if (QDBusConnectionInterface *names = m_bus.interface())
        names->unregisterService(m_serviceName);
}

// The keys here decide what gets announced, so a new adaptor property that can change belongs here
// too. Position is absent because MPRIS clients read it on request and learn of jumps through
// Seeked.
QVariantMap MprisService::playerProperties() const
{
    return {{QStringLiteral("PlaybackStatus"), m_player->playbackStatus()},
            {QStringLiteral("Rate"), m_player->rate()},
            {QStringLiteral("Metadata"), m_player->metadata()},
            {QStringLiteral("Volume"), m_player->volume()},
            {QStringLiteral("CanPlay"), m_player->canPlay()},
            {QStringLiteral("CanPause"), m_player->canPause()},
            {QStringLiteral("CanSeek"), m_player->canSeek()}};
}

void MprisService::announceChanges()
{
    // Must precede the snapshot below, so that Metadata carries the new track id and the status is
    // no longer held at "Stopped".
    if (m_screen->playback()->currentSource() != m_source) {
        m_source = m_screen->playback()->currentSource();
        m_player->advanceTrack();
        m_player->leaveStopped();
    }
    // Only a start of playback ends the stop: the pause that Stop asked for may not have come yet.
    const bool playing = m_screen->playback()->isPlaying();
    if (playing && !m_wasPlaying)
        m_player->leaveStopped();
    m_wasPlaying = playing;
    const QVariantMap now = playerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // Pausing during playback sends just PlaybackStatus. Metadata is compared as one value, so
        // a changed length sends the whole map.
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_announced = now;
    if (changed.isEmpty())
        return;
    // Adaptors do not emit this signal for their Q_PROPERTY values, so it is built by hand.
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the new values and the names of invalidated properties; the
    // last is empty because the values themselves are sent.
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

void MprisService::checkForSeek()
{
    using namespace std::chrono;
    const microseconds position = m_screen->playback()->position();
    const auto elapsed = microseconds(m_sinceLastPosition.nsecsElapsed() / 1000);
    m_sinceLastPosition.restart();
    // From 10 s, with 0.5 s elapsed at rate 2, playback should be at 11 s: a report of 12 s is
    // within the tolerance, one of 30 s emits Seeked(30000000).
    const microseconds expected =
        m_lastPosition +
        (m_screen->playback()->isPlaying()
             ? microseconds(qint64(std::llround(double(elapsed.count()) * m_screen->playback()->rate())))
             : 0us);
    // A report that arrives before announceChanges() has recorded a new source is not judged
    // against the old one's position, but it still becomes the next starting point.
    const bool sameSource = m_screen->playback()->currentSource() == m_source;
    m_lastPosition = position;
    if (sameSource && position.count() > 0 && std::chrono::abs(position - expected) > kSeekTolerance)
        Q_EMIT m_player->Seeked(position.count());
}

} // namespace tarn
