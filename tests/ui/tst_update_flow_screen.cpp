// The update flow from the header's button and the file association settings from the stage's
// context menu, through the real QML with the fake engine and platform, a real HTTPS server on
// 127.0.0.1 and the desktop-entry back end in a temporary data folder.
#include "core/file_associations.h"
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "loopback_server.h"
#include "screen_items.h"
#include "screens/player_screen_state.h"
#include "screens/updates_controller.h"
#include "update_test_support.h"
#include "update_zip.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;
using namespace tarn::test;

namespace {

// Runs the player screen in a real window and works it as a user would: items are found by name,
// clicked, and judged by their properties, the state's message or files on disk. Each test builds
// its own Screen, which points the state's platform at fresh temporary folders and then loads the
// QML on top of that state. The HTTPS server, the folder it publishes and the TLS configuration
// are made once in initTestCase and shared by the update tests, so the second of them publishes a
// manifest of its own beside the first. Waiting matters throughout, since pop-ups, requests and
// the updater process finish in their own time.
struct Screen
{
    // The clock and the platform are declared ahead of the state, which keeps pointers to both.
    // Members are destroyed in reverse order, so the two outlive it.
    FakeClock clock;
    FakePlatform platform;
    // The platform hands out temp as the temporary folder and install as the folder of the
    // executable. dataHome is reached through XDG_DATA_HOME, so desktop entries land there and not
    // in the user's own data.
    QTemporaryDir temp;
    QTemporaryDir install;
    QTemporaryDir dataHome;
    std::unique_ptr<PlayerScreenState> state;
    std::unique_ptr<QQuickView> view;

    // The order is fixed: platform values first, then the state that reads them, then the QML that
    // binds to the state. On failure it aborts the program, because a failed QVERIFY would merely
    // leave the constructor and let the test go on with a half-built screen.
    Screen()
    {
        platform.temp = temp.path();
        platform.exeDir = install.path();
        platform.environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        state = std::make_unique<PlayerScreenState>([] { return std::make_unique<FakeEngine>(); }, &platform,
                                                    &clock);
        state->initialize(std::nullopt);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        // Has to come before setSource(), which creates the root object and gives it these
        // properties; set later, they would miss the first evaluation of the bindings.
        view->setInitialProperties({{QStringLiteral("screenState"), QVariant::fromValue(state.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/Tarn/qml/PlayerScreen.qml")));
        if (!view->errors().isEmpty())
            qFatal("%s", qPrintable(view->errors().first().toString()));
        view->resize(1440, 900);
        view->show();
        // Clicks and key presses are sent to the window, so it must be on screen before a test
        // goes on.
        if (!QTest::qWaitForWindowExposed(view.get()))
            qFatal("the screen did not show");
    }
    ~Screen()
    {
        // The QML holds a pointer to the state, so the view is destroyed before the state is shut
        // down.
        view.reset();
        state->dispose();
    }

    /// A visible item by name, in the screen or in an open pop-up.
    QQuickItem *find(const QString &name) const
    {
        // value(0) gives the first match, or null when the list is empty. isVisible() also takes
        // hidden parents into account, so a null result means either no such item or one that is
        // not shown.
        QQuickItem *item = namedItems(*view, name).value(0);
        return item && item->isVisible() ? item : nullptr;
    }
    bool shows(const QString &name) const { return find(name) != nullptr; }
    QString text(const QString &name) const
    {
        QQuickItem *item = find(name);
        // The placeholder carries the item's name, so a failed comparison tells which item was
        // missing instead of showing an empty string.
        return item ? item->property("text").toString() : QStringLiteral("<%1 not shown>").arg(name);
    }
    bool click(const QString &name, Qt::MouseButton button = Qt::LeftButton)
    {
        QQuickItem *item = find(name);
        if (!item)
            return false;
        // The click goes to a point in the window and not to the item itself, so an item lying on
        // top would receive it. The true result says no more than that the item was visible.
        QTest::mouseClick(view.get(), button, {}, settledCentre(item));
        return true;
    }
    QString message() const { return state->message(); }
};

} // namespace

class UpdateFlowScreenTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QTemporaryDir m_certs;
    // Declared after the two folders it works with, so it is destroyed before they are deleted.
    std::unique_ptr<LoopbackServer> m_server;
    QSslConfiguration m_tls;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid() && m_certs.isValid());
        // 65536 equal bytes, which are no archive. That is enough for the first update test, whose
        // updater is a script that records its arguments and unpacks nothing.
        const QByteArray package(64 * 1024, 'z');
        const QByteArray sha = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
        QVERIFY(writeFile(m_root.filePath(QStringLiteral("TarnPlayer-2.zip")), package));
        // downloadUrl is a bare file name, so the download works only when it is resolved against
        // the manifest's own address.
        QVERIFY(writeFile(m_root.filePath(QStringLiteral("latest.json")),
                          R"({"version":"2.0.0","downloadUrl":"TarnPlayer-2.zip","sha256":")" + sha +
                              R"(","notes":"Faster start."})"));
        m_server = std::make_unique<LoopbackServer>(m_root.path(), true, m_certs.path());
        QVERIFY2(m_server->isRunning(), "the loopback HTTPS server did not start");
        // Read after the server has started, since nothing else here puts server.crt into the
        // folder. A missing file gives an empty list and no error, hence the check on the count.
        const auto ca = QSslCertificate::fromPath(m_certs.filePath(QStringLiteral("server.crt")));
        QCOMPARE(ca.size(), 1);
        // The certificate is added to a copy of the default configuration. The process-wide
        // default stays as it is, so a service accepts this server only after it has been given
        // m_tls.
        m_tls = QSslConfiguration::defaultConfiguration();
        m_tls.addCaCertificates(ca);
    }

    // Goes through the dialog twice on one screen, declining and then accepting, so the second
    // pass also shows that a declined update can be started again.
    void updateFromTheHeader()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in updater is a shell script");
#endif
        Screen s;
        s.state->updates()->setManifestUrl(QUrl(m_server->url(QStringLiteral("/latest.json"))));
        // Needed before the first click, because the request for the manifest already goes over
        // HTTPS.
        s.state->updates()->service()->setSslConfiguration(m_tls);
        const QString argsFile = s.temp.filePath(QStringLiteral("updater-args.txt"));
        const QString updater = s.install.filePath(UpdateService::updaterFileName());
        // The script writes each argument on a line of its own. The shell creates the output file
        // when it starts the command, so the file's existence proves that the updater was run.
        QVERIFY(writeFile(updater, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + argsFile.toUtf8() + "\"\n"));
        // Adds the owner's execute bit to those the file has; the script could not be started
        // without it.
        QVERIFY(QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner));
        QSignalSpy quit(s.state.get(), &PlayerScreenState::quitRequested);

        // Declining with Escape returns to idle without a message.
        QVERIFY(s.click(QStringLiteral("updateButton")));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("updateInstallButton")), 20000);
        // The button stays disabled while the dialog is open, so no second check can be started
        // behind it.
        QVERIFY(!s.find(QStringLiteral("updateButtonControl"))->isEnabled());
        // v2.0.0 comes from latest.json. v1.1.0 is not set by this test, so the expectation
        // depends on the version that the code under test reports.
        QCOMPARE(s.text(QStringLiteral("updateDialogVersions")), QStringLiteral("v1.1.0 → v2.0.0"));
        QCOMPARE(s.text(QStringLiteral("updateDialogNotes")), QStringLiteral("Faster start."));
        QVERIFY(s.shows(QStringLiteral("updateDialogNotesBox")));
        QTest::keyClick(s.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!s.shows(QStringLiteral("updateInstallButton")));
        QTRY_VERIFY(s.find(QStringLiteral("updateButtonControl"))->isEnabled());
        QCOMPARE(s.message(), QString());

        // Accepting downloads with the task card shown and ends with the hand-over.
        QVERIFY(s.click(QStringLiteral("updateButton")));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("updateInstallButton")), 20000);
        QVERIFY(s.click(QStringLiteral("updateInstallButton")));
        QTRY_VERIFY(s.shows(QStringLiteral("updateCard")));
        QTRY_COMPARE_WITH_TIMEOUT(quit.size(), 1, 20000);
        QCOMPARE(quit.first().first().toInt(), 0);
        // The screen stays in its hand-over state after the quit request: card shown, status set,
        // button disabled. No second update can be started from the header before the program
        // ends.
        QVERIFY(s.shows(QStringLiteral("updateCard")));
        QCOMPARE(s.state->updates()->property("status").toString(), QStringLiteral("正在启动更新程序..."));
        QVERIFY(!s.find(QStringLiteral("updateButtonControl"))->isEnabled());
        // The updater is a separate process and may write its file some time after the quit
        // request, so this waits again.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(argsFile), 20000);
        QCOMPARE(s.message(), QString());
    }

    // One run through every real part: header button, dialog, verified download, the installed
    // updater (copied out and started by the service), which waits for the "player" process to end,
    // replaces the installation and starts the new version.
    void updateReplacesTheInstallationAndStartsTheNewVersion()
    {
#ifdef Q_OS_WIN
        QSKIP("the new version is a shell script");
#endif
        Screen s;
        // A folder apart from the installation and the temporary folder, so replacing the
        // installation cannot touch the marker.
        QTemporaryDir outside;
        const QString marker = outside.filePath(QStringLiteral("started.txt"));
        const QByteArray newPlayer = "#!/bin/sh\nprintf '%s\\n' 'version 3' > '" + marker.toUtf8() + "'\n";
        // The old player exits without writing the marker, so a marker can come only from the new
        // version.
        QVERIFY(writeFile(s.install.filePath(QStringLiteral("tarn-player")), "#!/bin/sh\nexit 0\n"));
        const QString updater = s.install.filePath(UpdateService::updaterFileName());
        QVERIFY(QFile::copy(QStringLiteral(TARN_BIN_DIR "/tarn-player-updater"), updater));
        const QString package = m_root.filePath(QStringLiteral("TarnPlayer-3.zip"));
        // The package is the whole new installation, its updater included.
        QVERIFY(
            writeZip(package, {zipFile("tarn-player", newPlayer, 0755), zipFile("notes.txt", "v3"),
                               zipFile(UpdateService::updaterFileName().toUtf8(), readFile(updater), 0755)}));
        // Taken from the finished file on disk, as the hash must cover the archive itself and not
        // the contents that went into it.
        const QByteArray sha =
            QCryptographicHash::hash(readFile(package), QCryptographicHash::Sha256).toHex();
        QVERIFY(writeFile(m_root.filePath(QStringLiteral("v3.json")),
                          "{\"version\":\"3.0.0\",\"downloadUrl\":\"TarnPlayer-3.zip\",\"sha256\":\"" + sha +
                              "\"}"));
        // This process stays; a child stands in for the player process the updater waits for.
        QProcess player;
        // The timed waits before the kill add up to at most 20 + 20 + 0.5 seconds, so a sleep of
        // 60 seconds outlives them.
        player.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(player.waitForStarted());
        s.platform.pid = player.processId();
        s.state->updates()->setManifestUrl(QUrl(m_server->url(QStringLiteral("/v3.json"))));
        s.state->updates()->service()->setSslConfiguration(m_tls);
        QSignalSpy quit(s.state.get(), &PlayerScreenState::quitRequested);

        QVERIFY(s.click(QStringLiteral("updateButton")));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("updateInstallButton")), 20000);
        QVERIFY(s.click(QStringLiteral("updateInstallButton")));
        QTRY_COMPARE_WITH_TIMEOUT(quit.size(), 1, 20000);
        QCOMPARE(quit.first().first().toInt(), 0);
        // Gives an updater that does not wait for the player time to show itself by starting the
        // new version too early.
        QTest::qWait(500);
        QVERIFY(!QFileInfo::exists(marker)); // nothing replaced while the player runs

        player.kill();
        // Waiting also collects the killed child. Until then its process id still exists, and the
        // updater could take the player for running.
        QVERIFY(player.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
        // The shell creates the file before printf fills it, so the content is waited for
        // separately. It is the nine characters and a line feed.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), QByteArray("version 3\n"), 10000);
        // The old installation had no notes.txt, so the file must come from the package.
        QCOMPARE(readFile(s.install.filePath(QStringLiteral("notes.txt"))), QByteArray("v3"));
        QVERIFY(QFileInfo(updater).isExecutable()); // the package's updater
    }

    void fileAssociationsFromTheContextMenu()
    {
        Screen s;
        const QString entryFolder = s.dataHome.filePath(QStringLiteral("applications"));
        QVERIFY(s.click(QStringLiteral("playerStage"), Qt::RightButton));
        QTRY_VERIFY(s.shows(QStringLiteral("stageMenu_fileAssociations")));
        QVERIFY(s.click(QStringLiteral("stageMenu_fileAssociations")));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("fileAssociationApplyButton")), 20000);
        // The data folder is new and empty, so no association is stored yet and each chip has to
        // start unselected.
        for (const QString &ext : associableExtensions()) {
            QQuickItem *chip = s.find(QStringLiteral("fileAssociationChip_") + ext);
            QVERIFY2(chip, qPrintable(ext));
            QCOMPARE(chip->property("selected").toBool(), false);
        }
        QVERIFY(s.click(QStringLiteral("fileAssociationChip_mkv")));
        QTRY_VERIFY(s.find(QStringLiteral("fileAssociationChip_mkv"))->property("selected").toBool());
        QVERIFY(s.click(QStringLiteral("fileAssociationApplyButton")));
        QTRY_COMPARE_WITH_TIMEOUT(s.message(), QStringLiteral("文件关联设置已更新"), 20000);
        // Checked without waiting: the dialog must be closed by the time the message appears.
        QVERIFY(!s.shows(QStringLiteral("fileAssociationApplyButton")));
        QCOMPARE(QDir(entryFolder).entryList({QStringLiteral("*.desktop")}, QDir::Files).size(), 1);

        // Reopened, it shows the stored choice; cancelling leaves everything as it was.
        s.clock.advance(std::chrono::seconds(5)); // the message bar times out
        // The bar has to be empty here, or the check after the cancel could not tell an old
        // message from a new one.
        QCOMPARE(s.message(), QString());
        QVERIFY(s.click(QStringLiteral("playerStage"), Qt::RightButton));
        QTRY_VERIFY(s.shows(QStringLiteral("stageMenu_fileAssociations")));
        QVERIFY(s.click(QStringLiteral("stageMenu_fileAssociations")));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("fileAssociationCancelButton")), 20000);
        QVERIFY(s.find(QStringLiteral("fileAssociationChip_mkv"))->property("selected").toBool());
        QVERIFY(!s.find(QStringLiteral("fileAssociationChip_mp4"))->property("selected").toBool());
        QVERIFY(s.click(QStringLiteral("fileAssociationChip_mp4")));
        QVERIFY(s.click(QStringLiteral("fileAssociationCancelButton")));
        QTRY_VERIFY(!s.shows(QStringLiteral("fileAssociationCancelButton")));
        // Nothing is expected to happen, so there is no event to wait for; the pause lets a
        // wrongly started save show its message.
        QTest::qWait(100);
        QCOMPARE(s.message(), QString());
        const QString entry =
            QDir(entryFolder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files).first().filePath();
        // mkv was applied and mp4 was selected before the cancel, so the entry must name the first
        // type and not the second.
        QVERIFY(QString::fromUtf8(readFile(entry)).contains(QStringLiteral("video/x-matroska")));
        QVERIFY(!QString::fromUtf8(readFile(entry)).contains(QStringLiteral("video/mp4")));
    }
};

// Unlike a guiless main, this one creates the GUI application object that a QQuickView needs.
QTEST_MAIN(UpdateFlowScreenTest)
#include "tst_update_flow_screen.moc"
