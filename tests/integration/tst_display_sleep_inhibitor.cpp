// The display stays awake through the desktop's screen saver on a private session bus, served
// here by a stand-in that records what it is asked.

#include "platform/display_sleep_inhibitor.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class ScreenSaverStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    uint nextCookie = 41;

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls << QStringLiteral("Inhibit %1 %2").arg(application, reason);
        return ++nextCookie;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

} // namespace

class DisplaySleepInhibitorTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_busFolder;
    QProcess m_bus;
    ScreenSaverStandIn m_screenSaver;

private Q_SLOTS:
    void initTestCase()
    {
        // The socket goes into a folder of our own, which goes away with the test.
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                                    "--address=unix:dir=" + m_busFolder.path()});
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY(m_bus.canReadLine());
        const QByteArray address = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address); // before the session bus is first used
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_screenSaver,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void cleanupTestCase()
    {
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void inhibitsWhileWantedAndReleasesWithItsCookie()
    {
        m_screenSaver.calls.clear();
        tarn::DisplaySleepInhibitor inhibitor;
        inhibitor.setInhibited(true);
        inhibitor.setInhibited(true); // once is enough
        QTRY_COMPARE(m_screenSaver.calls, QStringList{QStringLiteral("Inhibit Tarn Player 正在播放视频")});
        inhibitor.setInhibited(false);
        QTRY_COMPARE(m_screenSaver.calls.size(), 2);
        QCOMPARE(m_screenSaver.calls.last(), QStringLiteral("UnInhibit %1").arg(m_screenSaver.nextCookie));

        // Released before the screen saver answered: released as soon as the cookie arrives.
        inhibitor.setInhibited(true);
        inhibitor.setInhibited(false);
        QTRY_COMPARE(m_screenSaver.calls.size(), 4);
        QCOMPARE(m_screenSaver.calls.last(), QStringLiteral("UnInhibit %1").arg(m_screenSaver.nextCookie));

        // Going away while inhibiting releases too.
        {
            tarn::DisplaySleepInhibitor leaving;
            leaving.setInhibited(true);
            QTRY_COMPARE(m_screenSaver.calls.size(), 5);
            QTest::qWait(300); // the cookie comes back
        }
        QTRY_COMPARE(m_screenSaver.calls.size(), 6);
        QVERIFY(m_screenSaver.calls.last().startsWith(QStringLiteral("UnInhibit ")));
    }
};

QTEST_GUILESS_MAIN(DisplaySleepInhibitorTest)
#include "tst_display_sleep_inhibitor.moc"
