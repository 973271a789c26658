#include "platform/display_sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace tarn {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

DisplaySleepInhibitor::~DisplaySleepInhibitor()
{
    m_wanted = false;
    release();
}

// The calls are asynchronous so that a missing or slow screen-saver service never holds up the
// UI; a release asked for while the Inhibit call is on its way happens when its cookie arrives.
void DisplaySleepInhibitor::apply()
{
    if (!m_wanted) {
        release();
        return;
    }
    if (m_cookie || m_requestInFlight)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("Tarn Player") << QStringLiteral("正在播放视频");
    m_requestInFlight = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        m_requestInFlight = false;
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError())
            return; // no screen saver to ask: nothing to keep
        m_cookie = reply.value();
        if (!m_wanted)
            release();
    });
}

void DisplaySleepInhibitor::release()
{
    if (!m_cookie)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << *m_cookie;
    m_cookie.reset();
    QDBusConnection::sessionBus().asyncCall(call);
}

} // namespace tarn
