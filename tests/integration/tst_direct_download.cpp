// Direct downloads of MediaDownloadService against real servers on 127.0.0.1.

#include "core/download_service.h"
#include "download_fixtures.h"
#include "loopback_server.h"
#include "offline_tools_support.h"
#include "small_disk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tarn;
using namespace tarn::test;

namespace {

// One progress call as the service made it. An empty fraction means no total was given with that
// report, as in the connecting report.
struct Report
{
    std::optional<double> fraction;
    QString status;
};

// Gives an empty array both for an empty file and for one that cannot be opened, so a missing
// download shows up as a content mismatch in the comparisons below.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden entries and folders are listed too, so a leftover partial file cannot escape the checks.
// The fixed order by name lets the result be compared with a plain list.
QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

/// A server that misbehaves on purpose: it reads the request and then sends `response` (maybe
/// nothing) and either stalls or closes the connection.
class RawServer : public QObject
{
public:
    // The whole exchange runs on signals in the test's own thread, so it moves forward while the
    // waiting test keeps handling events.
    RawServer(QByteArray response, bool closeAfter) : m_response(std::move(response)), m_close(closeAfter)
    {
        // No port is given, so the system picks a free one; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The socket is also the context object, so the handler is disconnected when the
                // socket is destroyed.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                    socket->readAll();
                    // The exchange empties m_response, so the answer goes out once in the server's
                    // lifetime. A request that arrives in several pieces, or a second connection,
                    // does not get it again.
                    if (!m_response.isEmpty())
                        socket->write(std::exchange(m_response, {}));
                    // disconnectFromHost() sends what is still buffered before it closes, so the
                    // client receives the bytes written just above and then sees the end.
                    if (m_close)
                        socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
    // What is still to be sent; empty after the first answer.
    QByteArray m_response;
    bool m_close;
};

// Declares a length without supplying a body. The caller appends as many bytes as it likes: 100000
// declared and 1000 appended leaves 99000 that never come.
QByteArray headWithLength(qint64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + QByteArray::number(length) +
           "\r\n\r\n";
}

} // namespace

// The servers and served files are set up once and shared, while each test makes its own service
// and output folder. A test judges a download by its Outcome and by what is left in the folder,
// since an unfinished download must leave nothing behind. Tests that act in mid-download do so
// from the progress callback, through a zero timer.
class TstDirectDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;  // served files
    // Kept apart from m_root, so neither the certificate files nor the request log are among the
    // served files.
    QTemporaryDir m_certs; // the HTTPS server's certificate
    // Filled by m_http alone; m_https is started without a log.
    QString m_log;
    std::unique_ptr<LoopbackServer> m_http;
    std::unique_ptr<LoopbackServer> m_https;
    // The default configuration plus the test server's certificate. It takes effect only for a
    // service that is given it.
    QSslConfiguration m_trustTestServer;
    // Shared by the services from makeService(), which hold a plain pointer to it. They are locals
    // of the tests and so are gone before it.
    QNetworkAccessManager m_network;
    QByteArray m_big;  // 1 MiB of random bytes
    QByteArray m_clip; // a small MP4

    // The default finder reports every tool as missing, which is enough for plain downloads;
    // playlistContentType() relies on it to stop at the HLS step.
    std::unique_ptr<MediaDownloadService> makeService(ToolFinder tools = [](const QString &) {
        return std::optional<QString>();
    })
    {
        return std::make_unique<MediaDownloadService>(&m_network, std::move(tools), QDir::tempPath());
    }

    // Waits for the download to end and returns its value or its failure. Each report is stored
    // first and then passed to the hook, which runs inside the service's own progress call. A hook
    // that wants to cancel or otherwise call the service should therefore queue that, as the tests
    // below do with a zero timer.
    Outcome<DownloadResult> run(MediaDownloadService &service, const QString &directory, const QString &url,
                                const QString &title, QList<Report> *reports = nullptr,
                                std::function<void(const Report &)> hook = {})
    {
        return await(service.download(
            [reports, hook](std::optional<double> fraction, const QString &status) {
                if (reports)
                    reports->append({fraction, status});
                // Calling an empty std::function throws, so the default hook has to be skipped.
                if (hook)
                    hook({fraction, status});
            },
            directory, url, title));
    }

private slots:
    // The files must exist before the tests ask for them, and the certificate can be read only
    // after the HTTPS server has started. A check that fails here makes Qt Test skip the test
    // functions.
    void initTestCase()
    {
        QVERIFY(m_root.isValid() && m_certs.isValid());
        // 1 << 20 is 1048576 bytes. With random content, a lost, repeated or swapped block shows
        // up in a byte comparison.
        m_big = randomBytes(1 << 20);
        QVERIFY(writeBytes(m_root.filePath("big.bin"), m_big));
        QVERIFY(makeClip(m_root.filePath("clip.mp4"), ClipSpec{1, 160, 90, 24, true, 24}));
        // Read back from disk because the encoder's exact output is not known beforehand; finished
        // downloads are compared with it.
        m_clip = readAll(m_root.filePath("clip.mp4"));
        QVERIFY(QDir(m_root.path()).mkpath("ts"));
        // The name has no .m3u8 ending, so playlistContentType() can test recognition by the
        // response's type.
        QVERIFY(writeBytes(m_root.filePath("ts/stream"), "#EXTM3U\n#EXT-X-ENDLIST\n"));
        m_log = QDir(m_certs.path()).filePath("requests.log");
        m_http = std::make_unique<LoopbackServer>(m_root.path(), false, QString(), m_log);
        m_https = std::make_unique<LoopbackServer>(m_root.path(), true, m_certs.path());
        QVERIFY(m_http->isRunning() && m_https->isRunning());
        m_trustTestServer = QSslConfiguration::defaultConfiguration();
        // Nothing else puts server.crt into this folder, so this line has to stay after the start
        // of m_https. A file that cannot be read gives an empty list, and the failure would then
        // appear in overHttps().
        m_trustTestServer.addCaCertificates(QSslCertificate::fromPath(m_certs.filePath("server.crt")));
    }

    // Progress with a total: connecting, then one-decimal percentages with matching fractions,
    // at most one report per 100 ms, then done; the file is byte-identical.
    void withLength()
    {
        QTemporaryDir out;
        auto service = makeService();
        QList<Report> reports;
        const auto outcome =
            run(*service, out.path(), m_http->url("/slow/2000000/big.bin"), "Big File.bin", &reports);
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // An ending other than .mp4 counts as part of the title, so .mp4 is added after .bin.
        QCOMPARE(outcome.value->path, QDir(out.path()).filePath("Big File.bin.mp4"));
        QCOMPARE(readAll(outcome.value->path), m_big);
        // A single entry also proves that the partial file is gone.
        QCOMPARE(entries(out.path()), QStringList{"Big File.bin.mp4"});

        // The connecting report, the final one and at least two in between, so the loop below has
        // something to check.
        QVERIFY(reports.size() >= 4);
        QCOMPARE(reports.first().status, QString("正在连接..."));
        QVERIFY(!reports.first().fraction);
        QCOMPARE(reports.last().status, QString("下载完成"));
        QCOMPARE(reports.last().fraction, std::optional<double>(1.0));
        // One to three digits and exactly one decimal: "7.5%" matches, "100%" does not.
        static const QRegularExpression percent("^(\\d{1,3}\\.\\d)%$");
        double previous = 0;
        // Leaves out the first and last reports, whose texts are not percentages. With four
        // reports it checks numbers 1 and 2.
        for (qsizetype i = 1; i + 1 < reports.size(); ++i) {
            const Report &r = reports.at(i);
            const auto match = percent.match(r.status);
            QVERIFY2(match.hasMatch(), qPrintable(r.status));
            // Equal neighbours are allowed, a step backwards is not.
            QVERIFY(r.fraction && *r.fraction > 0 && *r.fraction <= 1.0 && *r.fraction >= previous);
            // Rounding to one decimal moves the number by up to 0.05, and the extra 0.001 absorbs
            // floating-point error. For example, a fraction of 0.12345 is 12.345 percent; shown as
            // 12.3, it is off by 0.045.
            QVERIFY(qAbs(match.captured(1).toDouble() - *r.fraction * 100) <= 0.051);
            previous = *r.fraction;
        }
        QVERIFY(readAll(m_log).contains("GET /slow/2000000/big.bin ua=Tarn Player/1.0"));
    }

    // Without a content length: "已下载 " and the size, no fraction.
    void withoutLength()
    {
        QTemporaryDir out;
        auto service = makeService();
        QList<Report> reports;
        const auto outcome =
            run(*service, out.path(), m_http->url("/nolength/slow/2000000/big.bin"), "NoLen", &reports);
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(readAll(outcome.value->path), m_big);
        QVERIFY(reports.size() >= 4);
        // The same range as in withLength(): the connecting and final reports have texts of their
        // own.
        for (qsizetype i = 1; i + 1 < reports.size(); ++i) {
            QVERIFY(!reports.at(i).fraction);
            QVERIFY2(reports.at(i).status.startsWith("已下载 "), qPrintable(reports.at(i).status));
        }
        QCOMPARE(reports.last().status, QString("下载完成"));
    }

    void overHttps()
    {
        QTemporaryDir out;
        auto service = makeService();
        // Set before the download starts, since the request is made with it.
        service->setSslConfiguration(m_trustTestServer);
        const auto outcome = run(*service, out.path(), m_https->url("/redirect/clip.mp4"), "Clip");
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->path, QDir(out.path()).filePath("Clip.mp4"));
        // The address asked for is a redirect, so matching bytes show that it was followed to the
        // clip itself.
        QCOMPARE(readAll(outcome.value->path), m_clip);

        // Certificates are checked: without being told, the test server's own one is refused.
        QNetworkAccessManager network;
        // It has a network manager of its own, so no connection or TLS session from the accepted
        // download can be reused to get past the check.
        MediaDownloadService untrusting(&network, [](const QString &) { return std::optional<QString>(); });
        const auto refused = run(untrusting, out.path(), m_https->url("/clip.mp4"), "Refused");
        QVERIFY(!refused.value);
        QVERIFY2(refused.errorText().startsWith("网络请求失败："), qPrintable(refused.errorText()));
        // The first download's file is still there and the refused one has added nothing.
        QCOMPARE(entries(out.path()), QStringList{"Clip.mp4"});
    }

    // Names come from the title; an existing file is never replaced.
    void naming_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fileName");
        // Each forbidden character becomes one underscore, so ten letters keep nine separators.
        // The .MP4 ending is recognised in capitals and written back in small letters.
        QTest::newRow("nine forbidden characters") << "a\\b/c:d*e?f\"g<h>i|j.MP4"
                                                   << "a_b_c_d_e_f_g_h_i_j.mp4";
        // Once the ending is taken off nothing is left of the title, so the default name is used.
        QTest::newRow("only an ending") << ".mp4"
                                        << "Tarn Player 视频.mp4";
    }
    // Each row gets a fresh folder, so no number is added to the name.
    void naming()
    {
        QFETCH(QString, title);
        QFETCH(QString, fileName);
        QTemporaryDir out;
        auto service = makeService();
        const auto outcome = run(*service, out.path(), m_http->url("/clip.mp4"), title);
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->path, QDir(out.path()).filePath(fileName));
    }

    void existingFileKept()
    {
        QTemporaryDir out;
        QVERIFY(writeBytes(out.filePath("Clip.mp4"), "the user's own file"));
        auto service = makeService();
        // Clip.mp4 is taken, so counting starts at 2.
        const auto second = run(*service, out.path(), m_http->url("/clip.mp4"), "Clip");
        QVERIFY2(second.value, qPrintable(second.errorText()));
        QCOMPARE(second.value->path, out.filePath("Clip (2).mp4"));
        // A title that already ends in .mp4 leads to the same file name as "Clip". With Clip.mp4
        // and Clip (2).mp4 both present, the next free number is 3.
        const auto third = run(*service, out.path(), m_http->url("/clip.mp4"), "Clip.mp4");
        QCOMPARE(third.value->path, out.filePath("Clip (3).mp4"));
        QCOMPARE(readAll(out.filePath("Clip.mp4")), QByteArray("the user's own file"));
        QCOMPARE(readAll(out.filePath("Clip (3).mp4")), m_clip);
        // A missing folder is created with its parents.
        const auto nested = run(*service, out.filePath("a/b"), m_http->url("/clip.mp4"), "Clip");
        // Names are compared within the target folder only, so the new folder gets the plain name.
        QCOMPARE(nested.value->path, out.filePath("a/b/Clip.mp4"));
    }

    // Failures: a clear message and no file left in the folder.
    void failures_data()
    {
        // An address beginning with "http:/" stands for a path on the test server, whose port is
        // known only at run time. Others are passed on unchanged.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("folder");  // relative to the output folder
        QTest::addColumn<QString>("message"); // the text begins with it
        QTest::newRow("404") << "http:/status/404/clip.mp4"
                             << ""
                             << "下载请求失败：HTTP 404";
        QTest::newRow("500") << "http:/status/500/clip.mp4"
                             << ""
                             << "下载请求失败：HTTP 500";
        QTest::newRow("no scheme") << "127.0.0.1/clip.mp4"
                                   << ""
                                   << "无效的网络视频地址";
        QTest::newRow("not a web address") << "file:///etc/hostname"
                                           << ""
                                           << "无效的网络视频地址";
        // The .m3u8 ending does not get an address past the check of its scheme.
        QTest::newRow("not a web playlist") << "ftp://127.0.0.1/a.m3u8"
                                            << ""
                                            << "无效的网络视频地址";
        // "afile" is an ordinary file, so no folder can be made beneath it, not even by root.
        QTest::newRow("unwritable folder") << "http:/clip.mp4"
                                           << "afile/sub"
                                           << "无法创建文件夹：";
    }
    void failures()
    {
        QFETCH(QString, url);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        QTemporaryDir out;
        QVERIFY(writeBytes(out.filePath("afile"), "x"));
        if (url.startsWith("http:/"))
            url = m_http->url(url.mid(5));
        auto service = makeService();
        const auto outcome = run(*service, folder.isEmpty() ? out.path() : out.filePath(folder), url, "Clip");
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.errorText().startsWith(message), qPrintable(outcome.errorText()));
        // "afile" is written for every row, so it is the one entry expected, whatever the failure.
        QCOMPARE(entries(out.path()), QStringList{"afile"});
    }

    void connectionRefused()
    {
        quint16 port = 0;
        {
            // Listening briefly finds a free port. The inner scope closes the probe again, so
            // nothing answers there when the download connects.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        QTemporaryDir out;
        auto service = makeService();
        const auto outcome =
            run(*service, out.path(), QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(port), "Clip");
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.errorText().startsWith("网络请求失败："), qPrintable(outcome.errorText()));
        QVERIFY(entries(out.path()).isEmpty());
    }

    // A server that goes quiet (before answering or in the middle of the body) hits the time-out;
    // one that closes early does not pass for complete. Nothing is left in the folder.
    void brokenServers_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QString>("message");
        QTest::newRow("silent") << QByteArray() << false << "连接超时";
        // 1000 of the 100000 declared bytes arrive and the connection stays open, so the time-out
        // has to work after the answer has begun as well.
        QTest::newRow("stalls in the body")
            << headWithLength(100000) + QByteArray(1000, 'x') << false << "连接超时";
        QTest::newRow("closes early") << headWithLength(100000) + QByteArray(1000, 'x') << true << "";
    }
    void brokenServers()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, close);
        QFETCH(QString, message);
        RawServer server(response, close);
        QTemporaryDir out;
        auto service = makeService();
        // Short enough to keep the silent rows quick, and set before the download begins.
        service->setConnectionTimeout(std::chrono::milliseconds(800));
        const auto outcome = run(*service, out.path(), server.url("/clip.mp4"), "Clip");
        QVERIFY(!outcome.value);
        // A broken server must be told apart from the user's own cancel, which has an exception
        // type of its own.
        QVERIFY(!outcome.failedWith<DownloadCancelledException>());
        QVERIFY2(outcome.errorText().startsWith(message), qPrintable(outcome.errorText()));
        QVERIFY(entries(out.path()).isEmpty());
    }

    // A server that keeps sending, but a byte at a time, never trips the silence time-out; the
    // progress window ends it. Nothing is left in the folder.
    void drippingServerTimesOut()
    {
        QTemporaryDir out;
        auto service = makeService();
        MediaDownloadService::Limits limits;
        // With these limits a full second that brings fewer than 1000 bytes ends the download. The
        // "1 秒" in the expected message is this window.
        limits.progressWindow = std::chrono::milliseconds(1000);
        limits.minBytesPerWindow = 1000;
        service->setLimits(limits);
        QElapsedTimer timer;
        timer.start();
        const auto outcome = run(*service, out.path(), m_http->url("/drip/100/clip.mp4"), "Drip");
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.errorText().startsWith("传输停滞：1 秒内只收到 "), qPrintable(outcome.errorText()));
        // Far above the one-second window to allow for a slow machine, yet low enough to catch a
        // download that is left to drip on.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(entries(out.path()).isEmpty());
    }

    // A disk that fills up: a declared size that cannot fit is refused before a byte is written,
    // and an endless body stops where the margin begins. A folder the disk refuses is reported by
    // its cause. The partial file is removed every time.
    void smallDisk_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("margin");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("message");
        // 104857600 bytes are 100 MiB, against a disk of 8 MiB of which 1 MiB must stay free.
        QTest::newRow("declared size too large")
            << "/claim/104857600/big.bin" << qint64(1 << 20) << false << "磁盘空间不足：";
        // With a margin of 4 MiB on the 8 MiB disk, at most about half of it can be filled before
        // the download has to stop.
        QTest::newRow("endless body") << "/endless/big.bin" << qint64(4 << 20) << false << "磁盘空间不足：";
        QTest::newRow("read-only disk") << "/clip.mp4" << qint64(0) << true << "无法创建文件（";
    }
    void smallDisk()
    {
        QFETCH(QString, path);
        QFETCH(qint64, margin);
        QFETCH(bool, readOnly);
        QFETCH(QString, message);
        // Declared before the disk and so destroyed after it: the folder outlasts the object that
        // mounts on it.
        QTemporaryDir mountPoint;
        SmallDisk disk(mountPoint.filePath("disk"), "8m");
        // Without the right to mount, the test is skipped and does not count as a failure.
        if (!disk.isMounted())
            QSKIP("a small tmpfs needs root");
        if (readOnly)
            QVERIFY(disk.remountReadOnly());
        auto service = makeService();
        MediaDownloadService::Limits limits;
        limits.diskMargin = margin;
        service->setLimits(limits);
        const auto outcome = run(*service, disk.path(), m_http->url(path), "Full");
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.errorText().startsWith(message), qPrintable(outcome.errorText()));
        // The message has to give the reason as well as the failed step.
        if (readOnly)
            QVERIFY2(outcome.errorText().contains("：文件夹是只读的"), qPrintable(outcome.errorText()));
        QVERIFY2(entries(disk.path()).isEmpty(), qPrintable(entries(disk.path()).join(", ")));
    }

    // While a download runs its partial file is named in a record in the working folder, so a
    // player that dies leaves it to the next start to remove; the record goes with the download.
    void partialFileIsRecorded()
    {
        QTemporaryDir out;
        QTemporaryDir work;
        auto service = makeService();
        // A folder apart from the output, so the record and the partial file can be checked
        // separately.
        service->setPartialFileRecordFolder(work.path());
        QStringList seen;
        const auto outcome = run(
            *service, out.path(), m_http->url("/slow/2000000/big.bin"), "Rec", nullptr, [&](const Report &r) {
                // Acts on the first report with a fraction, when the body is already arriving.
                // Later reports return here because the list is no longer empty.
                if (!r.fraction || !seen.isEmpty())
                    return;
                for (const QString &name : entries(work.path()))
                    seen << name + "=" + QString::fromUtf8(readAll(work.filePath(name)).split('\n').first());
            });
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // Exactly one record existed while the download ran.
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().startsWith("partial-"), qPrintable(seen.first()));
        // The first line of the record is the partial file's full path: the final name, Rec.mp4,
        // with .part added.
        QVERIFY2(seen.first().endsWith("=" + out.filePath("Rec.mp4.part")), qPrintable(seen.first()));
        QVERIFY(entries(work.path()).isEmpty());
    }

    // Cancel drops the connection and leaves no partial file.
    void cancel()
    {
        QTemporaryDir out;
        auto service = makeService();
        MediaDownloadService *raw = service.get();
        const auto outcome = run(*service, out.path(), m_http->url("/slow/100000/big.bin"), "Big", nullptr,
                                 [raw](const Report &r) {
                                     // The connecting report has no fraction, so the cancel comes
                                     // once data is flowing. The zero timer lets the progress call
                                     // return first, and having the service as its context drops
                                     // the timer if the service is destroyed.
                                     if (r.fraction)
                                         QTimer::singleShot(0, raw, [raw]() { raw->cancel(); });
                                 });
        QVERIFY(outcome.failedWith<DownloadCancelledException>());
        QVERIFY(entries(out.path()).isEmpty());
        QVERIFY(!service->isRunning());
        // The service is usable again afterwards.
        const auto again = run(*service, out.path(), m_http->url("/clip.mp4"), "Clip");
        // A finished cancel must not carry over into the next download.
        QVERIFY2(again.value, qPrintable(again.errorText()));
    }

    // One download at a time; a second request is refused without disturbing the first.
    void secondDownloadRefused()
    {
        QTemporaryDir out;
        auto service = makeService();
        MediaDownloadService *raw = service.get();
        // Stays empty if the second request was never made, so the check at the end cannot pass by
        // accident.
        std::optional<Outcome<DownloadResult>> second;
        bool asked = false;
        const auto first =
            run(*service, out.path(), m_http->url("/slow/1000000/big.bin"), "First", nullptr,
                [&](const Report &r) {
                    // The flag allows one request, although many reports with a fraction follow.
                    if (r.fraction && !asked) {
                        asked = true;
                        // Queued so that the second request comes from the event loop and not from
                        // inside the first one's progress call. The references stay valid because
                        // run() does not return before the first download ends.
                        QTimer::singleShot(0, raw, [&]() {
                            second = await(raw->download({}, out.path(), m_http->url("/clip.mp4"), "Second"));
                        });
                    }
                });
        QVERIFY2(first.value, qPrintable(first.errorText()));
        QCOMPARE(readAll(first.value->path), m_big);
        QVERIFY(second && !second->value);
        QVERIFY2(second->errorText().startsWith("Bad state: "), qPrintable(second->errorText()));
        // The refused request has left neither a file nor a partial file.
        QCOMPARE(entries(out.path()), QStringList{"First.mp4"});
    }

    // A response typed as a playlist goes the HLS way (here without the HLS tools, so it stops
    // there) after its body has been read.
    void playlistContentType()
    {
        QTemporaryDir out;
        auto service = makeService();
        const auto outcome =
            run(*service, out.path(), m_http->url("/type/application_vnd.apple.mpegurl/ts/stream"), "Live");
        QVERIFY(!outcome.value);
        // The finder from makeService() finds no tool, so the error about the missing HLS parts
        // proves that the response was taken as a playlist and not saved as a video.
        QCOMPARE(outcome.errorText(), QString("Bad state: 缺少 HLS 下载组件，请重新生成便携版"));
        QVERIFY(entries(out.path()).isEmpty());
    }

    // A service destroyed mid-download removes its partial file and ends the download's flow.
    void destroyedWhileRunning()
    {
        QTemporaryDir out;
        // The QPointer turns null when the service is deleted, which is how the test notices it.
        // No smart pointer owns the service, because the progress callback arranges its deletion.
        QPointer<MediaDownloadService> service = new MediaDownloadService(
            &m_network, [](const QString &) { return std::optional<QString>(); }, QDir::tempPath());
        bool started = false;
        // Calls the service directly and not through run(), because the task has to be kept and
        // examined after the service is gone.
        auto task = service->download(
            [&](std::optional<double> fraction, const QString &) {
                if (fraction && !started) {
                    started = true;
                    // Deleting the service inside its own progress call would destroy it while its
                    // code is still running, so the deletion waits for the event loop.
                    QTimer::singleShot(0, service.data(), [&]() { delete service.data(); });
                }
            },
            out.path(), m_http->url("/slow/100000/big.bin"), "Gone");
        QTRY_VERIFY_WITH_TIMEOUT(service.isNull(), 20000);
        QVERIFY(entries(out.path()).isEmpty());
        // The task must already have ended with the service. Were it still suspended, nothing
        // would be left to resume it and the await below would never return.
        QVERIFY(task.isReady());
        QVERIFY(test::await(std::move(task)).failedWith<DownloadCancelledException>());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstDirectDownload)
#include "tst_direct_download.moc"
