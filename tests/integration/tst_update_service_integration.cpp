// UpdateService against a real HTTPS server on 127.0.0.1 (self-signed certificate trusted only by
// this test's TLS settings), and its hand-over to a stand-in updater.

#include "core/update_service.h"
#include "loopback_server.h"
#include "small_disk.h"
#include "update_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tarn;
using namespace tarn::test;

namespace {

// Exercises UpdateService along its whole path: reading a manifest, downloading the package it
// names, and starting a copy of the updater. Manifests and the package are files that the tests
// put in a folder served by LoopbackServer, whose special path prefixes make it answer slowly,
// endlessly or with an error status. Coroutine results pass through capture, so a test compares a
// value or an error text instead of catching exceptions. initTestCase must come first, since it
// starts the server, builds the TLS settings that accept its certificate and creates the package
// whose digest later tests use.
struct ProgressReport
{
    // Empty when the server did not declare a length, because no share of the total can then be
    // worked out.
    std::optional<double> fraction;
    QString status;
    // Nanoseconds since the test's clock was started, used to measure the spacing between two
    // reports.
    qint64 atNs;
};

// The version goes into the JSON as it is, so the caller supplies the quotes: "\"1.10\"" makes a
// string and "2" makes a number. The address and the digest are quoted here but not escaped.
QByteArray manifest(const QByteArray &version, const QByteArray &url, const QByteArray &sha)
{
    return R"({"version":)" + version + R"(,"downloadUrl":")" + url + R"(","sha256":")" + sha + R"("})";
}

} // namespace

class UpdateServiceIntegrationTest : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the server object goes before the two folders it
    // works with.
    QTemporaryDir m_root;  // served folder
    QTemporaryDir m_certs; // the server's certificate, outside the served folder
    std::unique_ptr<LoopbackServer> m_server;
    QNetworkAccessManager m_network;
    // The default TLS settings plus the test server's certificate. Only services that are given
    // this object accept that server.
    QSslConfiguration m_trustTestServer;
    QByteArray m_package;
    QByteArray m_packageSha;

    // Builds a service for one test, with the shared network manager. An empty manifest path will
    // do for tests that only download or install. With trusted set to false the service keeps its
    // own TLS settings, and launcher stands for the environment variable that installUpdate looks
    // at.
    std::unique_ptr<UpdateService> service(const QString &manifestPath, const QString &tempDir,
                                           const QString &exeDir = {}, bool trusted = true,
                                           std::optional<QString> launcher = std::nullopt)
    {
        auto result =
            std::make_unique<UpdateService>(QUrl(m_server->url(manifestPath)), &m_network, tempDir, exeDir,
                                            4242, [launcher](const QString &name) -> std::optional<QString> {
                                                // Returning the optional unchanged keeps "set but
                                                // empty" apart from "not set", a difference that
                                                // installRefusals() relies on. Other variables are
                                                // reported as not set.
                                                if (name == QLatin1String(UpdateService::launcherVariable))
                                                    return launcher;
                                                return std::nullopt;
                                            });
        if (trusted)
            result->setSslConfiguration(m_trustTestServer);
        return result;
    }

    // Writes a file below the served folder and creates missing parent folders. A failed QVERIFY
    // marks the test as failed but leaves only this helper, so the caller still runs on.
    void putFile(const QString &path, const QByteArray &content)
    {
        const QString full = m_root.filePath(path);
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        QVERIFY(writeFile(full, content));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid() && m_certs.isValid());
        // The request log goes into the certificate folder, so it cannot be fetched from the
        // server or collide with a served file.
        m_server = std::make_unique<LoopbackServer>(m_root.path(), true, m_certs.path(),
                                                    m_certs.filePath(QStringLiteral("requests.log")));
        QVERIFY2(m_server->isRunning(), "the loopback HTTPS server did not start");
        // The certificate can be read only once the server is running, as the check above makes
        // sure.
        const QList<QSslCertificate> ca =
            QSslCertificate::fromPath(m_certs.filePath(QStringLiteral("server.crt")));
        QCOMPARE(ca.size(), 1);
        m_trustTestServer = QSslConfiguration::defaultConfiguration();
        m_trustTestServer.addCaCertificates(ca);

        // A package large enough to arrive in many chunks.
        m_package.resize(300 * 1024);
        // The fixed seed gives the same bytes in each run, so a digest failure can be reproduced.
        QRandomGenerator generator(7);
        // fillRange counts in 32-bit words: 307200 bytes / 4 = 76800 words, with no bytes left
        // over.
        generator.fillRange(reinterpret_cast<quint32 *>(m_package.data()), m_package.size() / 4);
        // toHex() gives lower-case digits; checkThenDownload() turns them to upper case to show
        // that case does not matter.
        m_packageSha = QCryptographicHash::hash(m_package, QCryptographicHash::Sha256).toHex();
        putFile(QStringLiteral("files/TarnPlayer-2.zip"), m_package);
    }

    void checkForUpdate_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("manifestPath");
        QTest::addColumn<QString>("version");      // empty: no update
        QTest::addColumn<QString>("downloadPath"); // expected download address on the server
        QTest::addColumn<QString>("error");        // expected failure text

        // The first three rows show what counts as the same version as 1.1.0: a leading "v" and a
        // "+5" build suffix make no difference.
        QTest::newRow("same version") << manifest("\"1.1.0\"", "p.zip", "ab") << "/a/latest.json"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("same with v") << manifest("\"v1.1.0\"", "p.zip", "ab") << "/b/latest.json"
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("same with build") << manifest("\"1.1.0+5\"", "p.zip", "ab") << "/c/latest.json"
                                         << ""
                                         << ""
                                         << "";
        // The version may be a bare JSON number. The relative address is resolved against the
        // manifest's own, so "TarnPlayer-2.zip" beside /d/latest.json becomes /d/TarnPlayer-2.zip.
        // The digest "AB" comes back as "ab".
        QTest::newRow("number 2, relative url") << manifest("2", "TarnPlayer-2.zip", "AB") << "/d/latest.json"
                                                << "2"
                                                << "/d/TarnPlayer-2.zip"
                                                << "";
        // 1.10 is newer than 1.1.0 because the parts are compared as numbers, 10 against 1. From
        // /e/latest.json, ".." leads to the root, hence /files/TarnPlayer-2.zip.
        QTest::newRow("1.10, url next to a parent")
            << manifest("\"1.10\"", "../files/TarnPlayer-2.zip", "ab") << "/e/latest.json"
            << "1.10"
            << "/files/TarnPlayer-2.zip"
            << "";
        QTest::newRow("not an object") << QByteArray("[\"2.0.0\"]") << "/f/latest.json"
                                       << ""
                                       << ""
                                       << "更新清单格式无效";
        QTest::newRow("missing key") << QByteArray(R"({"version":"2.0.0","sha256":"ab"})") << "/g/latest.json"
                                     << ""
                                     << ""
                                     << "更新清单缺少 version/downloadUrl/sha256";
        // The body is empty because no file is written for this row: the status comes from the
        // path itself.
        QTest::newRow("status 404") << QByteArray() << "/status/404/latest.json"
                                    << ""
                                    << ""
                                    << "更新服务器返回 HTTP 404";
        QTest::newRow("status 500") << QByteArray() << "/status/500/latest.json"
                                    << ""
                                    << ""
                                    << "更新服务器返回 HTTP 500";
    }
    void checkForUpdate()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, manifestPath);
        QFETCH(QString, version);
        QFETCH(QString, downloadPath);
        QFETCH(QString, error);
        // mid(1) drops the leading slash, which turns the address path into one relative to the
        // served folder.
        if (!body.isEmpty())
            putFile(manifestPath.mid(1), body);
        QTemporaryDir temp;
        // The temporary unique_ptr lives until the end of the full expression, so the service
        // outlasts the coroutine that waitFor runs to its end.
        const auto outcome = QCoro::waitFor(capture(service(manifestPath, temp.path())->checkForUpdate()));
        QCOMPARE(outcome.errorText(), error);
        if (!error.isEmpty())
            return;
        QVERIFY(outcome.value.has_value());
        // The outer optional says that the call succeeded, the inner one whether there is an
        // update.
        const std::optional<UpdateInfo> &info = *outcome.value;
        QCOMPARE(info.has_value(), !version.isEmpty());
        if (info) {
            QCOMPARE(info->version, version);
            QCOMPARE(info->downloadUrl.toString(), m_server->url(downloadPath));
            QCOMPARE(info->sha256, QStringLiteral("ab"));
        }
    }

    void networkFailures()
    {
        // The manifest is valid and announces a newer version, so the failure below can come only
        // from the connection.
        putFile(QStringLiteral("h/latest.json"), manifest("\"2.0.0\"", "p.zip", "ab"));
        QTemporaryDir temp;
        // The product's own certificate checks stay on: an unknown certificate is refused. Qt keeps open
        // connections by host and port whatever the TLS settings, so the cache is emptied first: the
        // request cannot reuse a connection trusted earlier. (127.0.0.1, not a name: a machine may
        // have no /etc/hosts.)
        m_network.clearConnectionCache();
        const QUrl untrustedUrl(m_server->url(QStringLiteral("/h/latest.json")));
        // Built directly and not through service(), so it never receives the TLS settings that
        // accept the server's certificate.
        UpdateService untrustedService(untrustedUrl, &m_network, temp.path(), {}, 1, {});
        const auto untrusted = QCoro::waitFor(capture(untrustedService.checkForUpdate()));
        QVERIFY2(untrusted.failedWith<UpdateNetworkException>(), qPrintable(untrusted.errorText()));
        QVERIFY2(untrusted.errorText().contains(QStringLiteral("SSL"), Qt::CaseInsensitive),
                 qPrintable(untrusted.errorText()));
        // Nor may the requests after it reuse the refused one.
        m_network.clearConnectionCache();

        // Nothing listens on the port of a server that has just been closed.
        QTcpServer closed;
        // Listening without a port number lets the system pick a free one. After close() a
        // connection to that port is refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        UpdateService refused(QUrl(QStringLiteral("http://127.0.0.1:%1/latest.json").arg(port)), &m_network,
                              temp.path(), {}, 1, {});
        const auto outcome = QCoro::waitFor(capture(refused.checkForUpdate()));
        QVERIFY(outcome.failedWith<UpdateNetworkException>());
    }

    // The request headers as the server receives them.
    void requestHeaders()
    {
        // A plain TCP server is used because the test needs the raw request text, which it
        // collects and answers by hand.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray request;
        const QByteArray body = manifest("\"1.0.0\"", "p.zip", "ab");
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            // The socket pointer is copied because it is a local of the outer lambda, which has
            // returned by the time data arrives. The other captures belong to the test function,
            // which is still waiting.
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                request += socket->readAll();
                // The request may come in several pieces, so the reply is held back until the
                // blank line that ends the headers has arrived.
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
        QTemporaryDir temp;
        UpdateService update(QUrl(QStringLiteral("http://127.0.0.1:%1/latest.json").arg(server.serverPort())),
                             &m_network, temp.path(), {}, 1, {});
        const auto outcome = QCoro::waitFor(capture(update.checkForUpdate()));
        QCOMPARE(outcome.errorText(), QString());
        // Version 1.0.0 is not newer, so the call succeeds and reports no update.
        QVERIFY(outcome.value.has_value() && !outcome.value->has_value());

        QVERIFY(request.startsWith("GET /latest.json HTTP/1.1\r\n"));
        // Header names are case-insensitive, so the comparison is made in lower case while failure
        // messages print the original text.
        const QByteArray headers = request.toLower();
        QVERIFY2(headers.contains("\r\ncache-control: no-cache, no-store\r\n"), request.constData());
        QVERIFY2(headers.contains("\r\npragma: no-cache\r\n"), request.constData());
        QVERIFY2(headers.contains("\r\nuser-agent: tarnplayer-updater/1.0\r\n"), request.constData());
    }

    // Both rows fetch the same package slowly enough for several progress reports; they differ in
    // whether the length is known beforehand.
    void download_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hasLength");
        QTest::newRow("slow with length") << "/slow/300000/files/TarnPlayer-2.zip" << true;
        QTest::newRow("slow without length") << "/nolength/slow/300000/files/TarnPlayer-2.zip" << false;
    }
    void download()
    {
        QFETCH(QString, path);
        QFETCH(bool, hasLength);
        QTemporaryDir temp;
        // The slash in "2.0/beta" would otherwise name a subfolder. It becomes an underscore in
        // the expected file name, TarnPlayer-update-2.0_beta.zip.
        UpdateInfo info{QStringLiteral("2.0/beta"), QUrl(m_server->url(path)),
                        QString::fromLatin1(m_packageSha), QString()};
        QList<ProgressReport> reports;
        QElapsedTimer clock;
        clock.start();
        const auto onProgress = [&](std::optional<double> fraction, const QString &status) {
            reports.append({fraction, status, clock.nsecsElapsed()});
        };
        const auto outcome =
            QCoro::waitFor(capture(service({}, temp.path())->downloadUpdate(info, onProgress)));
        QCOMPARE(outcome.errorText(), QString());
        const QString expectedPath = temp.filePath(QStringLiteral("TarnPlayer-update-2.0_beta.zip"));
        QCOMPARE(*outcome.value, expectedPath);
        QCOMPARE(readFile(expectedPath), m_package);

        QVERIFY2(reports.size() >= 3, "expected several progress reports while the package arrives");
        QCOMPARE(reports.last().fraction, std::optional<double>(1.0));
        QCOMPARE(reports.last().status, QStringLiteral("更新包下载完成"));
        double lastFraction = 0;
        // Stops before the last report, which was checked above: it carries 1.0 and the completion
        // text even when the length was unknown, and no minimum distance applies to it.
        for (qsizetype i = 0; i + 1 < reports.size(); ++i) {
            const ProgressReport &report = reports[i];
            if (hasLength) {
                QVERIFY(report.fraction.has_value());
                // The fraction may stay equal between two reports but must not go back.
                QVERIFY(*report.fraction >= lastFraction && *report.fraction <= 1.0);
                lastFraction = *report.fraction;
                QVERIFY2(
                    QRegularExpression(QStringLiteral("^\\d{1,3}\\.\\d%$")).match(report.status).hasMatch(),
                    qPrintable(report.status));
            } else {
                QVERIFY(!report.fraction.has_value());
                QVERIFY2(QRegularExpression(QStringLiteral("^已下载 \\d+(\\.\\d)? (B|KB|MB)$"))
                             .match(report.status)
                             .hasMatch(),
                         qPrintable(report.status));
            }
            // Reports during the transfer are at least 120 ms apart.
            if (i > 0)
                QVERIFY2(report.atNs - reports[i - 1].atNs >= 119'000'000, qPrintable(report.status));
        }
        QVERIFY(readFile(m_certs.filePath(QStringLiteral("requests.log")))
                    .contains(path.toUtf8() + " ua=TarnPlayer-Updater/1.0"));
    }

    void downloadFailuresLeaveNoFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("error");
        // The digest has the right length for SHA-256, so the download runs to its end and fails
        // only at the comparison.
        QTest::newRow("digest mismatch")
            << "/files/TarnPlayer-2.zip" << QString(64, u'0') << "Bad state: 更新包 SHA256 校验失败";
        QTest::newRow("status 404") << "/files/missing.zip" << QString::fromLatin1(m_packageSha)
                                    << "下载更新失败：HTTP 404";
        QTest::newRow("status 503") << "/status/503/x.zip" << QString::fromLatin1(m_packageSha)
                                    << "下载更新失败：HTTP 503";
    }
    void downloadFailuresLeaveNoFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, sha);
        QFETCH(QString, error);
        QTemporaryDir temp;
        const QString target = UpdateService::packageFilePath(temp.path(), QStringLiteral("2.0.0"));
        // An older file already sits at the target path. It has to be gone after a failure, even
        // when the server answers 404 and sends no package.
        QVERIFY(writeFile(target, "left over from an earlier attempt"));
        UpdateInfo info{QStringLiteral("2.0.0"), QUrl(m_server->url(path)), sha, QString()};
        const auto outcome = QCoro::waitFor(capture(service({}, temp.path())->downloadUpdate(info, {})));
        QCOMPARE(outcome.errorText(), error);
        QVERIFY(!QFileInfo::exists(target));
        // The whole folder is listed, which also catches a partial file stored under another name.
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A manifest server that never stops, claims too much, or drips: refused within seconds with
    // a clear text, however much it would send.
    void hostileManifest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error"); // the text begins with it
        // The three rows reach their refusal in different ways: by bytes received, by the declared
        // length alone (10485760 bytes against 64 KB), and by too little data within the time
        // window.
        QTest::newRow("endless") << "/endless/files/m.json"
                                 << "数据量超出上限：更新清单超过 64.0 KB";
        QTest::newRow("declared too large") << "/claim/10485760/files/m.json"
                                            << "数据量超出上限：更新清单超过 64.0 KB";
        QTest::newRow("dripping") << "/drip/200/files/m.json"
                                  << "传输停滞：1 秒内只收到 ";
    }
    void hostileManifest()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        // The manifest itself is valid, so only the way it is sent can make the check fail.
        putFile(QStringLiteral("files/m.json"), manifest("\"2.0.0\"", "TarnPlayer-2.zip", m_packageSha));
        QTemporaryDir temp;
        auto update = service(path, temp.path());
        // Only the window and its minimum are changed: fewer than 1000 bytes in one second counts
        // as stalled. The 64 KB cap on the manifest stays at its default, and the expected texts
        // name it.
        UpdateService::Limits limits;
        limits.progressWindow = std::chrono::milliseconds(1000);
        limits.minBytesPerWindow = 1000;
        update->setLimits(limits);
        QElapsedTimer timer;
        timer.start();
        const auto outcome = QCoro::waitFor(capture(update->checkForUpdate()));
        // Only the beginning is compared, because the number of bytes received before the stall
        // varies between runs.
        QVERIFY2(outcome.errorText().startsWith(error), qPrintable(outcome.errorText()));
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    // A package that never ends, claims more than the cap, drips, or does not fit the disk: a
    // clear text, and nothing left in the temporary folder.
    void hostilePackage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("packageBytes");
        QTest::addColumn<bool>("smallDisk");
        QTest::addColumn<QString>("error");
        // The default package cap, used in rows where the cap must not be the reason for the
        // refusal.
        const qint64 cap = UpdateService::Limits().packageBytes;
        QTest::newRow("endless") << "/endless/files/TarnPlayer-2.zip" << qint64(1 << 20) << false
                                 << "数据量超出上限：更新包超过 1.0 MB";
        QTest::newRow("declared too large") << "/claim/10485760/files/TarnPlayer-2.zip" << qint64(1 << 20)
                                            << false << "数据量超出上限：更新包超过 1.0 MB";
        QTest::newRow("dripping") << "/drip/200/files/TarnPlayer-2.zip" << cap << false
                                  << "传输停滞：1 秒内只收到 ";
        // The declared 104857600 bytes are 100 MB, far more than the 8 MB disk can hold. The row
        // after it declares no such size and runs into the limit while data arrives.
        QTest::newRow("declared beyond the free space")
            << "/claim/104857600/files/TarnPlayer-2.zip" << cap << true << "磁盘空间不足：";
        QTest::newRow("endless into a small disk")
            << "/endless/files/TarnPlayer-2.zip" << cap << true << "磁盘空间不足：";
    }
    void hostilePackage()
    {
        QFETCH(QString, path);
        QFETCH(qint64, packageBytes);
        QFETCH(bool, smallDisk);
        QFETCH(QString, error);
        QTemporaryDir temp;
        // Declared after temp, so the small disk is gone before the folder that contains its mount
        // point is removed.
        std::optional<SmallDisk> disk;
        if (smallDisk) {
            disk.emplace(temp.filePath(QStringLiteral("disk")), QStringLiteral("8m"));
            // Mounting can fail for lack of rights, which says nothing about the service, so the
            // row is skipped and not failed.
            if (!disk->isMounted())
                QSKIP("a small tmpfs needs root");
        }
        const QString folder = disk ? disk->path() : temp.path();
        auto update = service({}, folder);
        UpdateService::Limits limits;
        // With 1 << 20 bytes the cap is the 1.0 MB that the expected text names.
        limits.packageBytes = packageBytes;
        limits.diskMargin = 1 << 20;
        limits.progressWindow = std::chrono::milliseconds(1000);
        limits.minBytesPerWindow = 1000;
        update->setLimits(limits);
        UpdateInfo info{QStringLiteral("2.0.0"), QUrl(m_server->url(path)), QString::fromLatin1(m_packageSha),
                        QString()};
        const auto outcome = QCoro::waitFor(capture(update->downloadUpdate(info, {})));
        QVERIFY2(outcome.errorText().startsWith(error), qPrintable(outcome.errorText()));
        // Hidden entries are listed too, so a temporary file whose name starts with a dot would
        // also be found.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The screen (and with it the network manager) may go away while a download runs.
    void networkManagerGoneDuringDownload()
    {
        QTemporaryDir temp;
        // A manager of its own, because destroying the shared m_network would break the tests that
        // follow.
        auto network = std::make_unique<QNetworkAccessManager>();
        UpdateService update(QUrl(), network.get(), temp.path(), {}, 1, {});
        update.setSslConfiguration(m_trustTestServer);
        UpdateInfo info{QStringLiteral("2.0.0"),
                        QUrl(m_server->url(QStringLiteral("/slow/100000/files/TarnPlayer-2.zip"))),
                        QString::fromLatin1(m_packageSha), QString()};
        bool started = false;
        QCoro::Task<QString> task = update.downloadUpdate(info, [&](std::optional<double>, const QString &) {
            // The first report proves that data is flowing and starts a single timer. The manager
            // is destroyed 50 ms later from the event loop and not here, because this callback is
            // called by the download that uses it.
            if (!started)
                QTimer::singleShot(50, this, [&] { network.reset(); });
            started = true;
        });
        const auto outcome = QCoro::waitFor(capture(std::move(task)));
        QVERIFY(started);
        QVERIFY(outcome.failedWith<UpdateNetworkException>());
        // The download has to end with this error by itself; a coroutine left waiting for the
        // vanished reply would hang the test.
        QCOMPARE(outcome.errorText(), QStringLiteral("网络连接已关闭"));
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Check and download together: an upper-case digest in the manifest matches.
    void checkThenDownload()
    {
        // The address is relative and the digest in upper case, so the download works only if the
        // check has resolved the one and normalised the other.
        putFile(QStringLiteral("files/latest.json"),
                manifest("\"v1.2.0\"", "TarnPlayer-2.zip", m_packageSha.toUpper()));
        QTemporaryDir temp;
        auto update = service(QStringLiteral("/files/latest.json"), temp.path());
        const auto checked = QCoro::waitFor(capture(update->checkForUpdate()));
        QCOMPARE(checked.errorText(), QString());
        QVERIFY(checked.value->has_value());
        const UpdateInfo info = **checked.value;
        const auto downloaded = QCoro::waitFor(capture(update->downloadUpdate(info, {})));
        QCOMPARE(downloaded.errorText(), QString());
        QCOMPARE(readFile(*downloaded.value), m_package);
    }

    void installStartsUpdaterCopy()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in updater is a shell script");
#endif
        QTemporaryDir temp;
        QTemporaryDir install;
        // "%1" is kept as plain text here; the script replaces it with its own process id, so two
        // starts write two files.
        const QString argsFile = temp.filePath(QStringLiteral("args-%1.txt"));
        // Writes its working folder and arguments, one a line, then a marker that it is done.
        const QByteArray script =
            "#!/bin/sh\nout=\"" + argsFile.toUtf8() +
            "\"\nout=$(printf '%s' \"$out\" | sed \"s/%1/$$/\")\n"
            "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\"\n"
            "mv \"$out.part\" \"$out\"\n";
        const QString updater = install.filePath(UpdateService::updaterFileName());
        QVERIFY(writeFile(updater, script));
        QVERIFY(QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner));
        const QString package = UpdateService::packageFilePath(temp.path(), QStringLiteral("2.0.0"));
        QVERIFY(writeFile(package, "zip"));

        auto update = service({}, temp.path(), install.path());
        // Installs the same package twice with one service, to show that the second start neither
        // reuses nor overwrites the first copy.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto outcome = QCoro::waitFor(capture(update->installUpdate(package)));
            QCOMPARE(outcome.errorText(), QString());
            // installUpdate returns without waiting for the updater to finish, so the script's
            // output file is awaited here.
            QTRY_COMPARE_WITH_TIMEOUT(QDir(temp.path()).entryList({QStringLiteral("args-*.txt")}).size(),
                                      attempt, 20000);
        }
        const QStringList copies =
            QDir(temp.path()).entryList({QStringLiteral("tarn-player-updater-*")}, QDir::Files);
        QCOMPARE(copies.size(), 2); // a new name each time, and the player deletes none of them
        for (const QString &copy : copies)
            QVERIFY2(
                QRegularExpression(QStringLiteral("^tarn-player-updater-\\d{16,}$")).match(copy).hasMatch(),
                qPrintable(copy));

        for (const QString &name : QDir(temp.path()).entryList({QStringLiteral("args-*.txt")})) {
            const QStringList lines =
                QString::fromUtf8(readFile(temp.filePath(name))).split(u'\n', Qt::SkipEmptyParts);
            // One line for the working folder and eight for the arguments, four options with one
            // value apiece.
            QCOMPARE(lines.size(), 9);
            // Both sides are made canonical because the temporary folder may be reached through a
            // symbolic link, which pwd can print differently.
            QCOMPARE(QDir(lines[0]).canonicalPath(), QDir(temp.path()).canonicalPath());
            // 4242 is the process id that service() passes to the constructor; it must arrive
            // unchanged.
            QCOMPARE(
                lines.mid(1),
                (QStringList{QStringLiteral("--pid"), QStringLiteral("4242"), QStringLiteral("--archive"),
                             package, QStringLiteral("--install-dir"), install.path(),
                             QStringLiteral("--executable"), UpdateService::playerFileName()}));
        }
        // The service leaves the package in place, since the updater started with its path still
        // has to read it.
        QVERIFY(QFileInfo::exists(package));
    }

    void installRefusals_data()
    {
        QTest::addColumn<bool>("updaterPresent");
        QTest::addColumn<std::optional<QString>>("launcher");
        QTest::addColumn<QString>("error");
        const QString singleFile = QStringLiteral("当前是单文件版，请从发布页下载文件夹便携版后覆盖使用");
        QTest::newRow("launcher") << true << std::optional<QString>(QStringLiteral("C:/TarnPlayer.exe"))
                                  << singleFile;
        // A variable that exists but is empty still counts as the single-file edition: its
        // presence decides, not its content.
        QTest::newRow("launcher set but empty") << true << std::optional<QString>(QString()) << singleFile;
        // Both reasons for a refusal apply here, and the expected text shows that the launcher is
        // checked before the updater file.
        QTest::newRow("launcher, no updater")
            << false << std::optional<QString>(QStringLiteral("x")) << singleFile;
        QTest::newRow("no updater") << false << std::optional<QString>()
                                    << QStringLiteral("安装目录中缺少 ") + UpdateService::updaterFileName();
    }
    void installRefusals()
    {
        QFETCH(bool, updaterPresent);
        QFETCH(std::optional<QString>, launcher);
        QFETCH(QString, error);
        QTemporaryDir temp;
        QTemporaryDir install;
        if (updaterPresent) {
            const QString updater = install.filePath(UpdateService::updaterFileName());
            // If this script were started it would leave a ".ran" file beside itself, so a copy
            // run from the temporary folder would show up in the listing below.
            QVERIFY(writeFile(updater, "#!/bin/sh\ntouch \"$0.ran\"\n"));
            QVERIFY(QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner));
        }
        const QString package = UpdateService::packageFilePath(temp.path(), QStringLiteral("2.0.0"));
        // The content does not matter, because the refusal comes before the package is used.
        QVERIFY(writeFile(package, "verified package"));
        const auto outcome = QCoro::waitFor(
            capture(service({}, temp.path(), install.path(), true, launcher)->installUpdate(package)));
        QVERIFY(outcome.failedWith<UpdateUnsupportedException>());
        QCOMPARE(outcome.errorText(), error);
        // Nothing copied or started, and the verified package stays.
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(package).fileName()});
    }

    // The updater exists but the package does not. This is a StateException and not the
    // "unsupported" error, and the empty folder shows that the updater was not copied first.
    void installWithoutPackage()
    {
        QTemporaryDir temp;
        QTemporaryDir install;
        const QString updater = install.filePath(UpdateService::updaterFileName());
        QVERIFY(writeFile(updater, "#!/bin/sh\n"));
        const auto outcome =
            QCoro::waitFor(capture(service({}, temp.path(), install.path())
                                       ->installUpdate(temp.filePath(QStringLiteral("none.zip")))));
        QVERIFY(outcome.failedWith<StateException>());
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
};

// No GUI application is needed: the event loop of a QCoreApplication is enough for the network,
// the timers and the coroutines.
QTEST_GUILESS_MAIN(UpdateServiceIntegrationTest)
#include "tst_update_service_integration.moc"
