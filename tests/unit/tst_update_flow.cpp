// The screen's update flow against a real HTTPS server on 127.0.0.1 (a self-signed certificate that
// only this test's TLS settings trust), with a stand-in updater that records how it was started.
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "loopback_server.h"
#include "screen_settle.h"
#include "screens/player_screen_state.h"
#include "screens/updates_controller.h"
#include "update_test_support.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;
using namespace tarn::test;

namespace {

// Holds no "…", so `failures` compares it with the shown message as a whole.
const QString kSingleFile = QStringLiteral("当前是单文件版，请从发布页下载文件夹便携版后覆盖使用");

/// What the screen showed at one rebuild.
struct Snapshot
{
    bool checking;
    bool updating;
    double progress; // -1: none
    QString status;
};

// One screen with its own two folders, so packages and updaters of one row can't be seen by the
// next. The fakes are declared before `state`, which holds pointers to them, and so are destroyed
// after it.
struct Fixture
{
    FakeClock clock;
    FakePlatform platform;
    QTemporaryDir temp;    // the system's temporary folder
    QTemporaryDir install; // the installation folder
    std::unique_ptr<PlayerScreenState> state;
    QList<Snapshot> snapshots;
    QStringList messages;

    Fixture(const QUrl &manifest, const QSslConfiguration &tls)
    {
        // Both folders are set before the screen is built, so it can't see the platform without
        // them.
        platform.temp = temp.path();
        platform.exeDir = install.path();
        state = std::make_unique<PlayerScreenState>([] { return std::make_unique<FakeEngine>(); }, &platform,
                                                    &clock);
        state->initialize(std::nullopt);
        // Address and TLS settings have to be in place before the first check; without the added
        // certificate the HTTPS handshake would be refused.
        state->updates()->setManifestUrl(manifest);
        state->updates()->service()->setSslConfiguration(tls);
        // Connected after the set-up, so the list holds only changes made by the flow under test;
        // `upToDate` counts on that when it expects exactly one.
        QObject::connect(state->updates(), &UpdatesController::changed, state.get(), [this] {
            snapshots << Snapshot{state->updates()->property("checking").toBool(),
                                  state->updates()->property("updating").toBool(),
                                  state->updates()->progressForView(),
                                  state->updates()->property("status").toString()};
        });
        // Clearing the message also raises the signal; leaving empty texts out keeps the count in
        // `failures` at one for each reported error.
        QObject::connect(state.get(), &PlayerScreenState::messageChanged, state.get(), [this] {
            if (!state->message().isEmpty())
                messages << state->message();
        });
    }
    // Runs while all members still exist, including the two lists that the connected lambdas
    // append to.
    ~Fixture() { state->dispose(); }

    // Idle needs all four signs at once. A progress of 0 still counts as busy, since only a
    // negative value means that there is none.
    bool idle() const
    {
        return !state->updates()->property("checking").toBool() &&
               !state->updates()->property("updating").toBool() && state->updates()->progressForView() < 0 &&
               state->updates()->property("status").toString().isEmpty();
    }

    /// A stand-in updater in the installation folder that writes its arguments to `argsFile`.
    void installUpdater(const QString &argsFile)
    {
        // The arguments go to a ".part" file that is then renamed, so once `argsFile` exists it is
        // complete and `installing` can read it as soon as it appears. Quoting "$@" keeps an
        // argument with spaces on one line.
        const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                  argsFile.toUtf8() + ".part\"\nmv \"" + argsFile.toUtf8() + ".part\" \"" +
                                  argsFile.toUtf8() + "\"\n";
        const QString updater = install.filePath(UpdateService::updaterFileName());
        QVERIFY(writeFile(updater, script));
        QVERIFY(QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner));
    }

    /// Runs the flow until it shows the update dialog, then answers it.
    Outcome<bool> runAnswering(bool accept)
    {
        // The flow is started first and awaited last: it stays suspended while the dialog is open,
        // so awaiting it before answering would never end.
        auto flow = capture(flowOf([&] { state->updates()->check(); }));
        // With no dialog after 20 seconds the caller gets a default outcome and nothing is
        // answered.
        if (!QTest::qWaitFor([this] { return state->updates()->dialog() != nullptr; }, 20000))
            return {};
        if (accept)
            state->updates()->dialog()->accept();
        else
            state->updates()->dialog()->decline();
        return QCoro::waitFor(std::move(flow));
    }
};

// `version` and `notes` go in as raw JSON, so the caller brings the quotes, while `url` and `sha`
// are quoted here. For example, version 2, url x.zip and sha ab give
// {"version":2,"downloadUrl":"x.zip","sha256":"ab"}.
QByteArray manifest(const QByteArray &version, const QByteArray &url, const QByteArray &sha,
                    const QByteArray &notes = {})
{
    QByteArray body =
        "{\"version\":" + version + ",\"downloadUrl\":\"" + url + "\",\"sha256\":\"" + sha + "\"";
    // A null array leaves the key out altogether; the four letters "null" write the key with a
    // JSON null. `declining` tests both.
    if (!notes.isNull())
        body += ",\"notes\":" + notes;
    return body + '}';
}

} // namespace

// The server, its certificate and one package are made once and shared. Each test writes its
// manifest just before it starts the flow, so rows that use the same path don't read each other's.
class UpdateFlowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QTemporaryDir m_certs;
    // Declared after the two folders, so the server is destroyed before the folders it was given
    // are removed.
    std::unique_ptr<LoopbackServer> m_server;
    QSslConfiguration m_tls;
    QByteArray m_package;
    QByteArray m_sha;

    // Stores the content where the server will find it and returns its address. The leading slash
    // is cut because the folder takes relative names: "/f2/latest.json" becomes f2/latest.json
    // under the root.
    QUrl put(const QString &path, const QByteArray &content)
    {
        const QString full = m_root.filePath(path.mid(1));
        QDir().mkpath(QFileInfo(full).absolutePath());
        writeFile(full, content);
        return QUrl(m_server->url(path));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid() && m_certs.isValid());
        m_server = std::make_unique<LoopbackServer>(m_root.path(), true, m_certs.path());
        QVERIFY2(m_server->isRunning(), "the loopback HTTPS server did not start");
        // Read only once the server runs, as the folder starts out empty and the certificate
        // appears in it during the start.
        const auto ca = QSslCertificate::fromPath(m_certs.filePath(QStringLiteral("server.crt")));
        QCOMPARE(ca.size(), 1);
        // This is a copy of the default settings, so the added certificate is accepted only where
        // `m_tls` is passed in.
        m_tls = QSslConfiguration::defaultConfiguration();
        m_tls.addCaCertificates(ca);
        m_package.resize(256 * 1024);
        // The fixed seed gives the same bytes in each run. The range is counted in 32-bit words:
        // 262144 bytes are 65536 of them.
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(m_package.data()), m_package.size() / 4);
        m_sha = QCryptographicHash::hash(m_package, QCryptographicHash::Sha256).toHex();
        put(QStringLiteral("/pkg/TarnPlayer-2.zip"), m_package);
    }

    void upToDate()
    {
        // The offered version equals the running one apart from its "v", so the flow ends without
        // a dialog and a dummy address and digest are enough.
        Fixture f(put("/same/latest.json", manifest("\"v1.1.0\"", "x.zip", "ab")), m_tls);
        auto flow = capture(flowOf([&] { f.state->updates()->check(); }));
        // Checked before the event loop turns again: the busy state has to show as soon as `check`
        // is called, not when the reply arrives.
        QVERIFY(f.state->updates()->property("checking").toBool());
        QCOMPARE(f.state->updates()->property("status").toString(), QStringLiteral("正在检查更新..."));
        // A second start while the check runs changes nothing.
        QCoro::waitFor(flowOf([&] { f.state->updates()->check(); }));
        // Counted before the first flow is awaited, so a second start that raised `changed` would
        // show up here as a second snapshot.
        QCOMPARE(f.snapshots.size(), 1);
        QCOMPARE(QCoro::waitFor(std::move(flow)).errorText(), QString());
        QCOMPARE(f.messages, QStringList{QStringLiteral("当前已是最新版本 v1.1.0")});
        QVERIFY(f.idle());
        QVERIFY(!f.state->updates()->dialog());
    }

    void declining_data()
    {
        QTest::addColumn<QByteArray>("notes");
        QTest::addColumn<QString>("shownNotes");
        // The doubled backslash leaves a JSON escape that becomes a real line break, and the
        // spaces at both ends have to be trimmed.
        QTest::newRow("with notes") << QByteArray("\"  Faster start.\\nFixes.  \"")
                                    << "Faster start.\nFixes.";
        QTest::newRow("no notes") << QByteArray() << "";
        QTest::newRow("null notes") << QByteArray("null") << "";
        QTest::newRow("blank notes") << QByteArray("\"   \"") << "";
    }

    void declining()
    {
        QFETCH(QByteArray, notes);
        QFETCH(QString, shownNotes);
        // The version is a JSON number here and still has to read "2" in the dialog. The package
        // address is relative to the manifest: from /declined/latest.json it leads to
        // /pkg/TarnPlayer-2.zip.
        Fixture f(put("/declined/latest.json", manifest("2", "../pkg/TarnPlayer-2.zip", m_sha, notes)),
                  m_tls);
        auto flow = capture(flowOf([&] { f.state->updates()->check(); }));
        QTRY_VERIFY_WITH_TIMEOUT(f.state->updates()->dialog() != nullptr, 20000);
        UpdateAvailableDialogState *dialog = f.state->updates()->dialog();
        QCOMPARE(dialog->version(), QStringLiteral("2"));
        QCOMPARE(dialog->versionLine(), QStringLiteral("v1.1.0 → v2"));
        QCOMPARE(dialog->notes(), shownNotes);
        QCOMPARE(dialog->hasNotes(), !shownNotes.isEmpty());
        QVERIFY(f.state->updates()->property("checking").toBool()); // busy while the dialog is open
        QVERIFY(!f.state->updates()->property("updating").toBool());
        // Both answers go through the saved pointer before the flow is awaited, since `dialog()`
        // returns null once the flow has ended.
        dialog->decline();
        dialog->accept(); // a late second answer (the pop-up closing) is ignored
        QCOMPARE(QCoro::waitFor(std::move(flow)).errorText(), QString());
        QVERIFY(f.idle());
        QVERIFY(!f.state->updates()->dialog());
        QVERIFY(f.messages.isEmpty());
        QVERIFY(!QFileInfo::exists(UpdateService::packageFilePath(f.temp.path(), QStringLiteral("2"))));
    }

    void installing_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<bool>("withLength");
        QTest::newRow("with length") << QByteArray("../pkg/TarnPlayer-2.zip") << true;
        // Without a length no percentage can be worked out, so this row expects a running amount
        // and a progress of -1.
        QTest::newRow("no length") << QByteArray("/nolength/pkg/TarnPlayer-2.zip") << false;
    }

    void installing()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in updater is a shell script");
#endif
        QFETCH(QByteArray, url);
        QFETCH(bool, withLength);
        // The digest is offered in upper case, while the updater is expected to receive it in
        // lower case.
        Fixture f(put("/new/latest.json", manifest("\"2.0.0\"", url, m_sha.toUpper())), m_tls);
        const QString argsFile = f.temp.filePath(QStringLiteral("updater-args.txt"));
        f.installUpdater(argsFile);
        // Has to exist before the flow runs, because the quit request is raised during it.
        QSignalSpy quit(f.state.get(), &PlayerScreenState::quitRequested);

        const auto outcome = f.runAnswering(true);
        QCOMPARE(outcome.errorText(), QString());
        QVERIFY(outcome.value);
        QCOMPARE(quit.size(), 1);
        QCOMPARE(quit.first().first().toInt(), 0);
        QVERIFY(f.messages.isEmpty());

        // Download, then verification, then the hand-over; the flow never returns to idle.
        QVERIFY(f.snapshots.size() >= 4);
        const Snapshot &start = f.snapshots.first();
        QVERIFY(start.checking && !start.updating);
        QList<Snapshot> updating;
        for (const Snapshot &s : std::as_const(f.snapshots))
            if (s.updating)
                updating << s;
        // Four is the least that covers the start at 0, one progress report, the finished download
        // and the hand-over.
        QVERIFY(updating.size() >= 4);
        QCOMPARE(updating.first().progress, 0.0);
        QCOMPARE(updating.first().status, QStringLiteral("正在下载更新..."));
        // Leaves out the first entry and the last two, which have fixed texts of their own; with
        // five entries it checks numbers 1 and 2.
        for (qsizetype i = 1; i + 2 < updating.size(); ++i) {
            const Snapshot &s = updating.at(i);
            QVERIFY(s.checking);
            if (withLength) {
                // One decimal is required: "7.5%" and "100.0%" match, "7%" doesn't.
                QVERIFY2(QRegularExpression(QStringLiteral("^\\d{1,3}\\.\\d%$")).match(s.status).hasMatch(),
                         qPrintable(s.status));
                QVERIFY(s.progress >= 0 && s.progress <= 1);
            } else {
                QVERIFY2(s.status.startsWith(QStringLiteral("已下载 ")), qPrintable(s.status));
                QCOMPARE(s.progress, -1.0);
            }
        }
        QCOMPARE(updating.at(updating.size() - 2).status, QStringLiteral("更新包下载完成"));
        QCOMPARE(updating.at(updating.size() - 2).progress, 1.0);
        QCOMPARE(updating.last().status, QStringLiteral("正在启动更新程序..."));
        QVERIFY(f.state->updates()->property("updating").toBool());

        const QString package = UpdateService::packageFilePath(f.temp.path(), QStringLiteral("2.0.0"));
        QCOMPARE(readFile(package), m_package);
        // The updater is a separate process, so its file may appear only after the flow has ended.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(argsFile), 20000);
        QCOMPARE(QString::fromUtf8(readFile(argsFile)).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{"--pid", "4242", "--archive", package, "--install-dir", f.install.path(),
                              "--executable", UpdateService::playerFileName(), "--sha256",
                              QString::fromLatin1(m_sha)}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("manifestPath");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("updaterPresent");
        QTest::addColumn<bool>("launcher");
        QTest::addColumn<QString>("message"); // exact, or a prefix followed by "…" and a part
        QTest::addColumn<bool>("packageStays");

        // Version 1.2 is newer than the running 1.1.0, so these rows get as far as the dialog and
        // fail after it is accepted.
        const QByteArray good = manifest("\"1.2\"", "../pkg/TarnPlayer-2.zip", m_sha);
        QTest::newRow("manifest status") << "/status/503/f1/latest.json" << QByteArray() << true << false
                                         << "检查更新失败：…更新服务器返回 HTTP 503" << false;
        QTest::newRow("not an object") << "/f2/latest.json" << QByteArray("[1]") << true << false
                                       << "检查更新失败：…更新清单格式无效" << false;
        // The digest has the proper 64 hex digits, so it is the comparison with the downloaded
        // bytes that has to fail, not the format.
        QTest::newRow("wrong digest")
            << "/f3/latest.json" << manifest("\"1.2\"", "../pkg/TarnPlayer-2.zip", QByteArray(64, 'a'))
            << true << false << "检查更新失败：…更新包 SHA256 校验失败" << false;
        QTest::newRow("package status")
            << "/f4/latest.json" << manifest("\"1.2\"", "/status/404/x.zip", m_sha) << true << false
            << "检查更新失败：…下载更新失败：HTTP 404" << false;
        // In this row and the next the download passes its check and only the hand-over fails, so
        // the package stays on disk.
        QTest::newRow("single-file launcher")
            << "/f5/latest.json" << good << true << true << kSingleFile << true;
        QTest::newRow("updater missing")
            << "/f6/latest.json" << good << false << false
            << QStringLiteral("安装目录中缺少 ") + UpdateService::updaterFileName() << true;
    }

    void failures()
    {
        QFETCH(QString, manifestPath);
        QFETCH(QByteArray, body);
        QFETCH(bool, updaterPresent);
        QFETCH(bool, launcher);
        QFETCH(QString, message);
        QFETCH(bool, packageStays);

        // A null body means that nothing is written and the server itself answers the path, here
        // with the status named in it.
        const QUrl address = body.isNull() ? QUrl(m_server->url(manifestPath)) : put(manifestPath, body);
        Fixture f(address, m_tls);
        const QString argsFile = f.temp.filePath(QStringLiteral("updater-args.txt"));
        if (updaterPresent)
            f.installUpdater(argsFile);
        if (launcher)
            f.platform.environment.insert(QStringLiteral("TARN_PLAYER_LAUNCHER_PATH"),
                                          QStringLiteral("/opt/x"));
        QSignalSpy quit(f.state.get(), &PlayerScreenState::quitRequested);

        Outcome<bool> outcome;
        // Only the bodies that are JSON objects lead to a dialog; for the others `runAnswering`
        // would wait out its 20 seconds.
        if (body.startsWith('{'))
            outcome = f.runAnswering(true);
        else
            outcome = QCoro::waitFor(capture(flowOf([&] { f.state->updates()->check(); })));
        QCOMPARE(outcome.errorText(), QString()); // the flow reports on screen, never by throwing

        QCOMPARE(f.messages.size(), 1);
        const QString shown = f.messages.first();
        // The text before "…" has to start the shown message and the text after it has to end it;
        // whatever stands between is accepted.
        const qsizetype gap = message.indexOf(u'…');
        if (gap < 0) {
            QCOMPARE(shown, message);
        } else {
            QVERIFY2(shown.startsWith(message.left(gap)), qPrintable(shown));
            QVERIFY2(shown.endsWith(message.mid(gap + 1)), qPrintable(shown));
        }
        QVERIFY(f.idle());
        QCOMPARE(quit.size(), 0);
        QVERIFY(!QFileInfo::exists(argsFile));
        QCOMPARE(QFileInfo::exists(UpdateService::packageFilePath(f.temp.path(), QStringLiteral("1.2"))),
                 packageStays);
        // The flow can run again.
        QVERIFY(f.state->updates()->dialog() == nullptr);
    }

    void screenClosedDuringCheck()
    {
        // The offered version is newer, so a dialog would open if the screen stayed.
        Fixture f(put("/closed/latest.json", manifest("\"2.0\"", "../pkg/TarnPlayer-2.zip", m_sha)), m_tls);
        auto flow = capture(flowOf([&] { f.state->updates()->check(); }));
        // Closes the screen with the check still under way; the flow then has to finish by itself,
        // without an error. The fixture's destructor calls `dispose` again, so a second call has
        // to be harmless.
        f.state->dispose();
        QCOMPARE(QCoro::waitFor(std::move(flow)).errorText(), QString());
        QVERIFY(!f.state->updates()->dialog()); // nothing is offered once the screen has gone
        QVERIFY(f.messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(UpdateFlowTest)
#include "tst_update_flow.moc"
