// The real tarn-player program in a desktop session of its own (a private session bus, the test's
// X server): its command line, the media controls over MPRIS, handing files to the running player,
// and a playback engine that cannot be created. TARN_PLAYER_UNDER_TEST names another tarn-player
// to check (an installed one); by default the one in the build folder.
#include "clips.h"
#include "core/media_utils.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;

namespace {

// The name of the first player on a bus; one started with --new-window adds a suffix to it, as the
// last test checks.
const QString kMprisName = QStringLiteral("org.mpris.MediaPlayer2.tarnplayer");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

QString playerProgram()
{
    const QString chosen = qEnvironmentVariable("TARN_PLAYER_UNDER_TEST");
    return chosen.isEmpty() ? QStringLiteral(TARN_BIN_DIR "/tarn-player") : chosen;
}

/// A session bus of the test's own, so no player of the user's session takes part.
class PrivateBus
{
public:
    // Starts the daemon and reads the address it prints on its standard output. On failure the
    // address stays empty, which the tests check before they start a player.
    PrivateBus()
    {
        // The socket goes into a folder of our own, which goes away with the test.
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                                       "--address=unix:dir=" + m_socketFolder.path()});
        if (!m_daemon.waitForStarted(5000))
            return;
        // Waits at most 50 times 100 ms, about 5 seconds, for a whole line, since a partial one
        // would give a cut-off address.
        for (int i = 0; i < 50 && !m_daemon.canReadLine(); ++i)
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // The connection is closed while the daemon still runs. Its name "tst" is known to the whole
    // process, and connectToBus returns an existing connection of that name, so without this a
    // later PrivateBus would get the connection to the earlier bus.
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("tst"));
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QString address() const { return m_address; }
    QDBusConnection connection() const
    {
        return QDBusConnection::connectToBus(m_address, QStringLiteral("tst"));
    }

private:
    // Declared before the daemon, so it is destroyed after it and the socket's folder outlasts the
    // process using it.
    QTemporaryDir m_socketFolder;
    QProcess m_daemon;
    QString m_address;
};

// One run of the player program on a given bus. The constructor does not wait for the program to
// be ready, so a test has to wait for its bus name or its end.
struct Player
{
    QProcess process;

    Player(const QString &busAddress, const QStringList &arguments, const QStringList &extraEnvironment = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        // Set explicitly, so that the player uses the X server even where the surrounding session
        // would choose another platform.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Entries have the form NAME=value and are split at the first '=' only: "A=b=c" sets A to
        // "b=c". They come last and so can replace the settings above.
        for (const QString &entry : extraEnvironment)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        process.setProcessEnvironment(environment);
        process.start(playerProgram(), arguments);
    }
    // A failed check returns from the test function at once, so a player may still be running
    // here; it is killed so that it does not outlive the test.
    ~Player()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    /// Waits for the end; true when the program ended by itself with `exitCode`.
    bool endsWith(int exitCode, int timeoutMs = 20000)
    {
        // waitForFinished also returns false for a process already known to have ended, so call
        // this once and before the event loop has noticed the end. The exit status is checked
        // first because the exit code means nothing after a crash.
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == exitCode;
    }
    // Reading empties both buffers, so a second call returns only what was written since. Standard
    // output comes first, whatever the order of writing was.
    QString output()
    {
        return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    }
};

/// One property of the player's MPRIS object, demarshalled (a{sv} as a QVariantMap).
QVariant mprisProperty(const QDBusConnection &bus, const QString &service, const QString &interface,
                       const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, kMprisPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    // Blocks for up to 3 seconds. An error, for instance because nobody owns the service name yet,
    // becomes an invalid QVariant; it equals none of the expected values, so the QTRY checks just
    // ask again.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
    // Simple values such as the status or the position arrive ready to use, while containers are
    // still marshalled. They are all read as a{sv} here, which suits Metadata; a property with
    // another container type would need its own cast.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value;
}

// Calls a method without arguments on the player that owns kMprisName. True says only that it
// answered without an error; the effect may come later, so the tests poll for it afterwards.
bool callMpris(const QDBusConnection &bus, const QString &interface, const QString &method)
{
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(kMprisName, kMprisPath, interface, method), QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

/// Records the PropertiesChanged announcements of the player interface.
class ChangeRecorder : public QObject
{
    Q_OBJECT
public:
    // Grows in order of arrival and is never cleared, so a search also finds announcements from
    // earlier steps. Entries arrive only while the event loop runs, as it does inside QTRY checks
    // and qWait.
    QList<QVariantMap> changes;

public slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        // The same signal also serves the object's other interfaces, whose changes are left out.
        if (interface == kPlayerInterface)
            changes << changed;
    }
};

} // namespace

// Runs the program as a separate process and judges it by its exit code, its output and its D-Bus
// objects. The two clips are made once and shared; each test that needs a bus creates its own, so
// no player carries over from one test to the next.
class DesktopSessionTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A wrong path fails here with its name, rather than later as a timeout.
        QVERIFY2(QFileInfo(playerProgram()).isExecutable(), qPrintable(playerProgram()));
        QVERIFY(m_dir.isValid());
        // The Chinese characters and the space have to be escaped in a file: URI, so opening this
        // clip that way also tests the decoding.
        m_first = m_dir.filePath(QString::fromUtf8("第一段 clip.mp4"));
        m_second = m_dir.filePath(QStringLiteral("second.mp4"));
        // The test of the media controls relies on the 20 seconds: it expects a length of more
        // than 19 seconds.
        QVERIFY(test::makeClip(m_first, {.seconds = 20, .width = 320, .height = 180}));
        QVERIFY(test::makeClip(m_second, {.seconds = 20, .width = 320, .height = 180}));
    }

    void commandLineAnswersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Tarn Player " TARN_VERSION;
        // The file name beside --help must not start playback.
        QTest::newRow("help") << QStringList{"--help", "x.mp4"} << 0 << "--new-window";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "--bogus";
    }
    // Runs once for each row above. Both output streams are searched together, so a row does not
    // say which one carries the answer.
    void commandLineAnswersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With these removed the program has no display to open, so it has to answer before it
        // needs one. QT_QPA_PLATFORM goes too, as it could name a platform that works without a
        // display.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(environment);
        program.start(playerProgram(), arguments);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString output =
            QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
    }

    void aPlaybackEngineThatCannotStartEndsTheProgramWithAMessage()
    {
#ifdef TARN_MPV_REFUSING_SHIM
        PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        // The preload is set in the player's environment only; the test process itself runs
        // without it.
        Player player(bus.address(), {m_first}, {QStringLiteral("LD_PRELOAD=" TARN_MPV_REFUSING_SHIM)});
        // Waited for in a statement of its own, so that the output is read once, after the end,
        // and can serve both checks below.
        const bool endedWithOne = player.endsWith(1);
        const QString output = player.output();
        QVERIFY2(endedWithOne, qPrintable(output));
        QVERIFY2(output.contains(QString::fromUtf8("无法启动播放器")), qPrintable(output));
#else
        QSKIP("no preload shim on this system");
#endif
    }

    // One long session in which each step starts from the state the step before left behind, so
    // the steps cannot be reordered freely. The bus is declared before the players and is
    // therefore destroyed after them, including when a check fails half-way.
    void mediaControlsAndASecondStart()
    {
        PrivateBus privateBus;
        QVERIFY(!privateBus.address().isEmpty());
        QDBusConnection bus = privateBus.connection();
        QVERIFY(bus.isConnected());

        Player first(privateBus.address(), {QUrl::fromLocalFile(m_first).toString()});
        // The name appears only some time after the process starts; before that, property reads
        // return nothing.
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(kMprisName), 30000);
        QCOMPARE(mprisProperty(bus, kMprisName, QStringLiteral("org.mpris.MediaPlayer2"),
                               QStringLiteral("Identity")),
                 QVariant(QStringLiteral("Tarn Player")));
        // Given as a file: URI, the clip plays under its file name.
        QTRY_COMPARE_WITH_TIMEOUT(
            mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("PlaybackStatus")),
            QVariant(QStringLiteral("Playing")), 30000);
        QVariantMap metadata =
            mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("Metadata")).toMap();
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), mediaTitleFromSource(m_first));
        // Polled, unlike the title, because the length may become known later. It is in
        // microseconds: 20 seconds are 20000000, and the limit leaves a second of tolerance. While
        // the entry is missing the value reads as 0 and the wait goes on.
        QTRY_VERIFY_WITH_TIMEOUT(mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("Metadata"))
                                         .toMap()
                                         .value(QStringLiteral("mpris:length"))
                                         .toLongLong() > 19000000,
                                 10000);

        // Desktop media controls follow the announcements, not the properties they could poll.
        ChangeRecorder recorder;
        // Connected before the first PlayPause, so that the change to "Paused" is recorded. The
        // slot is found by its signature as text, which must match the declaration in
        // ChangeRecorder.
        QVERIFY(bus.connect(kMprisName, kMprisPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), &recorder,
                            SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        QVERIFY(callMpris(bus, kPlayerInterface, QStringLiteral("PlayPause")));
        QTRY_COMPARE_WITH_TIMEOUT(
            mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("PlaybackStatus")),
            QVariant(QStringLiteral("Paused")), 10000);
        // Checked apart from the property above, since a player could change its status without
        // announcing it.
        QTRY_VERIFY(
            std::any_of(recorder.changes.cbegin(), recorder.changes.cend(), [](const QVariantMap &changed) {
                return changed.value(QStringLiteral("PlaybackStatus")) == QStringLiteral("Paused");
            }));
        QTest::qWait(300); // the last position report of the playing clip
        // In microseconds. A clip still playing would have moved by about 600000 at the second
        // reading, so equal values show that it really stands still.
        const qlonglong pausedAt =
            mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("Position")).toLongLong();
        QTest::qWait(600);
        QCOMPARE(mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("Position")).toLongLong(),
                 pausedAt);

        // Stop: back to the start, and "Stopped" (not "Paused") until playback starts again.
        QVERIFY(callMpris(bus, kPlayerInterface, QStringLiteral("Stop")));
        QTRY_COMPARE(mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("PlaybackStatus")),
                     QVariant(QStringLiteral("Stopped")));
        QTRY_VERIFY(
            std::any_of(recorder.changes.cbegin(), recorder.changes.cend(), [](const QVariantMap &changed) {
                return changed.value(QStringLiteral("PlaybackStatus")) == QStringLiteral("Stopped");
            }));
        // Polled because the position may reach 0 later than the status changes.
        QTRY_COMPARE(
            mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("Position")).toLongLong(), 0);
        QVERIFY(callMpris(bus, kPlayerInterface, QStringLiteral("PlayPause")));
        QTRY_COMPARE_WITH_TIMEOUT(
            mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("PlaybackStatus")),
            QVariant(QStringLiteral("Playing")), 10000);
        // Stopped while playing: the pause it asks for comes later and must not undo it.
        QVERIFY(callMpris(bus, kPlayerInterface, QStringLiteral("Stop")));
        // Leaves time for the late pause to arrive. The comparison after it is a plain one,
        // because a polling check would be satisfied by a "Stopped" seen before that pause.
        QTest::qWait(600);
        QCOMPARE(mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("PlaybackStatus")),
                 QVariant(QStringLiteral("Stopped")));
        QVERIFY(callMpris(bus, kPlayerInterface, QStringLiteral("Play")));
        QTRY_COMPARE_WITH_TIMEOUT(
            mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("PlaybackStatus")),
            QVariant(QStringLiteral("Playing")), 10000);

        // A second start hands its files to the running player and ends.
        Player second(privateBus.address(), {m_second, m_first});
        // Exit code 0 within the 20 seconds shows that this process did not stay open as a second
        // player.
        QVERIFY2(second.endsWith(0), qPrintable(second.output()));
        // The first of the two files handed over has to be the one playing. Its title differs from
        // that of the clip played so far, so the old metadata cannot pass.
        QTRY_COMPARE_WITH_TIMEOUT(mprisProperty(bus, kMprisName, kPlayerInterface, QStringLiteral("Metadata"))
                                      .toMap()
                                      .value(QStringLiteral("xesam:title"))
                                      .toString(),
                                  mediaTitleFromSource(m_second), 15000);
        QCOMPARE(first.process.state(), QProcess::Running);

        // With --new-window a start is a player of its own, under a name of its own.
        Player separate(privateBus.address(), {QStringLiteral("--new-window"), m_second});
        // For process 4711 the name ends in ".tarnplayer.instance4711". It cannot clash with the
        // first player's name, which is still taken.
        const QString separateName =
            QStringLiteral("%1.instance%2").arg(kMprisName).arg(separate.process.processId());
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(separateName), 30000);
        // On Unix this sends SIGTERM. The program has to handle it and return 0, as dying from the
        // signal would count as a crash in endsWith.
        separate.process.terminate();
        QVERIFY2(separate.endsWith(0), qPrintable(separate.output()));

        // Quitting through the media controls ends the player normally.
        QVERIFY(callMpris(bus, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit")));
        QVERIFY2(first.endsWith(0), qPrintable(first.output()));
        // The bus may notice the closed connection slightly after the process has ended, so the
        // name is polled.
        QTRY_VERIFY(!bus.interface()->isServiceRegistered(kMprisName));
    }

private:
    QTemporaryDir m_dir;
    QString m_first;
    QString m_second;
};

// The test opens no window itself and needs only an event loop, for the D-Bus signals and the
// polling checks.
QTEST_GUILESS_MAIN(DesktopSessionTest)
#include "tst_desktop_session.moc"
