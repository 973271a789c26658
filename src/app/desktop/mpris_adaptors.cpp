/*
 * Answers the desktop's MPRIS calls by reading and steering the player screen's playback. Values
 * are computed at each call; the state kept here is the raise callback, the track number, the
 * stopped flag and the status listener. Several calls first check that a source is open, and times
 * and volumes are converted between MPRIS units and the player's own. After Stop the flag
 * overrides the playback's own state until MprisService clears it.
 */
#include "desktop/mpris_adaptors.h"

#include "core/source_arguments.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/sources_controller.h"

#include <QCoreApplication>
#include <algorithm>

namespace tarn {

namespace {

double rateBound(bool highest)
{
    double bound = highest ? 0.0 : 1e9;
    for (const QVariant &rate : Playback::rates())
        bound = highest ? std::max(bound, rate.toDouble()) : std::min(bound, rate.toDouble());
    return bound;
}

} // namespace

MprisRootAdaptor::MprisRootAdaptor(QObject *parent, std::function<void()> raise)
    : QDBusAbstractAdaptor(parent), m_raise(std::move(raise))
{
}

QStringList MprisRootAdaptor::supportedUriSchemes() const
{
    return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    // The types the desktop entry lists.
    return {QStringLiteral("video/mp4"),       QStringLiteral("video/x-matroska"),
            QStringLiteral("video/webm"),      QStringLiteral("video/quicktime"),
            QStringLiteral("video/x-msvideo"), QStringLiteral("video/x-m4v"),
            QStringLiteral("video/mp2t"),      QStringLiteral("video/x-flv"),
            QStringLiteral("video/x-ms-wmv"),  QStringLiteral("application/vnd.apple.mpegurl"),
            QStringLiteral("audio/x-mpegurl")};
}

void MprisRootAdaptor::Raise()
{
    // Calling an empty std::function throws; canRaise() reports false in that case.
    if (m_raise)
        m_raise();
}

void MprisRootAdaptor::Quit()
{
    // Like closing the window: the event loop ends and the player shuts down normally.
    QCoreApplication::quit();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject *parent, PlayerScreenState *screen)
    : QDBusAbstractAdaptor(parent), m_screen(screen)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    if (!m_screen->playback()->hasCurrent())
        return QStringLiteral("Stopped");
    // Has to come before isPlaying(), which would turn a stop into "Paused".
    if (m_stopped)
        return QStringLiteral("Stopped");
    return m_screen->playback()->isPlaying() ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

double MprisPlayerAdaptor::rate() const
{
    return m_screen->playback()->rate();
}

void MprisPlayerAdaptor::setRate(double rate)
{
    // A rate of 0 is a request to pause in MPRIS; outside the player's rates nothing changes.
    if (rate == 0.0) {
        Pause();
        return;
    }
    // Both bounds are inclusive, and a rate between two listed ones is passed on as it is. NaN
    // fails both comparisons and changes nothing.
    if (rate >= minimumRate() && rate <= maximumRate())
        m_screen->playback()->setRate(rate);
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    if (!m_screen->playback()->hasCurrent())
        return {};
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId())},
                    {QStringLiteral("xesam:title"), m_screen->playback()->currentTitle()},
                    {QStringLiteral("xesam:url"), sourceUri(m_screen->playback()->currentSource())}};
    // The key is left out while the duration is 0. Once a duration arrives the map differs, and
    // the service announces Metadata again.
    if (m_screen->playback()->duration().count() > 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(m_screen->playback()->duration().count()));
    return map;
}

double MprisPlayerAdaptor::volume() const
{
    return m_screen->playback()->volume() / 100.0;
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    // The player counts from 0 to 100: 0.35 becomes 35, while 1.7 is first clamped to 1.0 and
    // becomes 100.
    m_screen->playback()->setVolume(std::clamp(volume, 0.0, 1.0) * 100.0);
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_screen->playback()->position().count();
}

double MprisPlayerAdaptor::minimumRate() const
{
    return rateBound(false);
}

double MprisPlayerAdaptor::maximumRate() const
{
    return rateBound(true);
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_screen->playback()->hasCurrent();
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_screen->playback()->hasCurrent() && m_screen->playback()->duration().count() > 0;
}

QDBusObjectPath MprisPlayerAdaptor::trackId() const
{
    // The number goes up when the service sees another source, so a path ending in /track/3 stops
    // matching once the next source is open. SetPosition relies on this to drop late requests.
    return QDBusObjectPath(QStringLiteral("/io/github/tarnplayer/TarnPlayer/track/%1").arg(m_track));
}

void MprisPlayerAdaptor::Pause()
{
    m_screen->playback()->pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    // With nothing open the player's own play key asks for a file; a remote control must not.
    if (m_screen->playback()->hasCurrent())
        m_screen->playback()->togglePlayback();
}

void MprisPlayerAdaptor::Stop()
{
    if (!m_screen->playback()->hasCurrent())
        return;
    Pause();
    m_screen->playback()->seekTo(0);
    m_stopped = true;
    // Runs after the flag is set, because the listener reads playbackStatus() again and compares
    // it with what was last announced.
    if (m_statusChanged)
        m_statusChanged();
}

void MprisPlayerAdaptor::Play()
{
    // togglePlayback() flips the state, so without the isPlaying() check a Play during playback
    // would pause it.
    if (m_screen->playback()->hasCurrent() && !m_screen->playback()->isPlaying())
        m_screen->playback()->togglePlayback();
}

void MprisPlayerAdaptor::Seek(qlonglong offset)
{
    // The offset is signed microseconds: -5000000 becomes a step of -5000.0.
    if (canSeek())
        m_screen->playback()->seekBy(double(offset) / 1000.0);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &track, qlonglong position)
{
    // A request for another track, or past the end, is ignored.
    if (!canSeek() || track != trackId() || position < 0 ||
        position > m_screen->playback()->duration().count())
        return;
    // The end itself is accepted: with a duration of 60000000, that position is passed on as
    // 60000.0 and 60000001 is ignored.
    m_screen->playback()->seekTo(double(position) / 1000.0);
}

void MprisPlayerAdaptor::OpenUri(const QString &uri)
{
    // The track number and the stopped flag are left alone here; the service updates them when it
    // sees the source change.
    m_screen->sources()->openSources({sourceFromArgument(uri, QString())});
}

} // namespace tarn
