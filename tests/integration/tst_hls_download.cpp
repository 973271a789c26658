// HLS downloads of MediaDownloadService through the real tarn-hls-downloader and ffmpeg against
// streams served on 127.0.0.1, and the service's own rules with small stand-in downloaders.

#include "core/download_service.h"
#include "core/process_runner.h"
#include "download_fixtures.h"
#include "loopback_server.h"
#include "offline_tools_support.h"
#include "small_disk.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tarn;
using namespace tarn::test;

namespace {

// One progress call as the service made it. The fraction is empty when the status line carries no
// usable percentage.
struct Report
{
    std::optional<double> fraction;
    QString status;
};

QStringList entries(const QString &directory)
{
    // Hidden names are included so that a leftover part file with a leading dot counts too.
    // Sorting by name gives the comparisons a fixed order, and a folder that does not exist gives
    // an empty list.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Whether a process whose command line mentions `needle` is still alive.
bool processMentioning(const QString &needle)
{
#ifdef Q_OS_LINUX
    // Folders of /proc that belong to no process have no cmdline and simply fail to open.
    // Arguments are separated by zero bytes there, so the needle has to lie within a single
    // argument; the tests use the output folder, which is unique to each of them.
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile cmdline(it.next() + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle.toUtf8()))
            return true;
    }
#else
    // Elsewhere the answer is a fixed false, so the checks built on this function carry weight on
    // Linux only.
    Q_UNUSED(needle);
#endif
    return false;
}

} // namespace

// Downloads generated streams from a local server and inspects what is left on disk.
// initTestCase() builds the fixtures once and starts the server on them; the tests then make their
// own output folder and mostly go through run(), which collects progress and returns the outcome.
// The service tests share one temporary folder, so a leftover of one would also show up in the
// next. Some tests start the downloader directly to give it options the service does not pass.
class TstHlsDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Declared after the folder it serves, so it is destroyed before that folder is deleted.
    std::unique_ptr<LoopbackServer> m_server;
    QNetworkAccessManager m_network;
    QTemporaryDir m_temp;  // the services' temporary folder, checked for leftovers
    QTemporaryDir m_tools; // stand-in downloaders written by the tests

    static ToolFinder realTools() { return bundledToolFinder(QStringLiteral(TARN_BIN_DIR)); }

    // The real ffmpeg and a stand-in downloader script.
    ToolFinder fakeDownloader(const QString &script)
    {
        // The script path is captured by value, so the finder can outlive the call that made it.
        // The tools are asked for by their Windows names on Linux as well, which is why the
        // comparison contains ".exe"; other names go to the bundled tools.
        return [script](const QString &name) -> std::optional<QString> {
            if (name == QLatin1String("N_m3u8DL-RE.exe"))
                return script;
            return findBundledTool(name, QStringLiteral(TARN_BIN_DIR));
        };
    }

    Outcome<DownloadResult> run(MediaDownloadService &service, const QString &directory, const QString &url,
                                const QString &title, QList<Report> *reports = nullptr,
                                std::function<void(const Report &)> hook = {})
    {
        // Blocks until the download ends and hands back its error as part of the outcome instead
        // of throwing it. The hook runs inside the service's own progress callback, so a hook that
        // wants to cancel or delete the service has to put that off with a timer.
        return await(service.download(
            [reports, hook](std::optional<double> fraction, const QString &status) {
                if (reports)
                    reports->append({fraction, status});
                if (hook)
                    hook({fraction, status});
            },
            directory, url, title));
    }

    QStringList hlsTempFolders() const
    {
        // Matches the names the service gives its work folders, so an empty list after a download
        // means it cleaned up, whichever way the download ended.
        return QDir(m_temp.path()).entryList({"tarn-hls-*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid() && m_temp.isValid() && m_tools.isValid());
        // Checked once up front, so a forgotten build gives one clear message instead of a failure
        // in each test.
        QVERIFY2(QFile::exists(QStringLiteral(TARN_BIN_DIR "/tarn-hls-downloader")),
                 "tarn-hls-downloader not built");
        QString error;
        QVERIFY2(makeHlsFixtures(m_root.path(), &error), qPrintable(error));
        // An upper-case path and a playlist without the .m3u8 ending.
        QVERIFY(QDir(m_root.path()).mkpath("UP"));
        // The segments are copied along with the playlist because it names them relative to its
        // own location.
        for (const QString &name : QDir(m_root.filePath("ts")).entryList(QDir::Files))
            QVERIFY(QFile::copy(m_root.filePath("ts/" + name), m_root.filePath("UP/" + name)));
        // Only the playlist's name changes case. The segments keep theirs, since the lines inside
        // the playlist still refer to them.
        QVERIFY(QFile::rename(m_root.filePath("UP/index.m3u8"), m_root.filePath("UP/INDEX.M3U8")));
        QVERIFY(QFile::copy(m_root.filePath("ts/index.m3u8"), m_root.filePath("ts/stream")));
        // Hostile streams: 100 segments of 1 MB, a segment that never ends, more segments than a
        // track may have, a byte range beyond the segment cap, a segment sent a byte at a time.
        QVERIFY(QDir(m_root.path()).mkpath("hostile"));
        const QByteArray head = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:1\n";
        QByteArray hundred = head;
        // 100 segments of 1048576 bytes make 100 MB, about four times the 24 MB disk they are
        // meant to overflow. The number in the query gives each segment an address of its own.
        for (int i = 0; i < 100; ++i)
            hundred += "#EXTINF:1,\n/claim/1048576/ts/index0.ts?n=" + QByteArray::number(i) + '\n';
        QByteArray many = head;
        // One more than the 50000 segments allowed, the smallest list that has to be refused. The
        // same segment can be repeated because only the count matters.
        for (int i = 0; i < 50001; ++i)
            many += "#EXTINF:1,\n/ts/index0.ts\n";
        // The end marker makes the playlist a finished one. Without it a stream counts as live,
        // and a client would keep asking for more segments.
        const auto stream = [&](const QByteArray &segments) { return head + segments + "#EXT-X-ENDLIST\n"; };
        QVERIFY(writeBytes(m_root.filePath("hostile/hundred.m3u8"), hundred + "#EXT-X-ENDLIST\n"));
        QVERIFY(writeBytes(m_root.filePath("hostile/many.m3u8"), many + "#EXT-X-ENDLIST\n"));
        QVERIFY(writeBytes(m_root.filePath("hostile/endless.m3u8"),
                           stream("#EXTINF:1,\n/endless/ts/index0.ts\n")));
        // 300000000 bytes are about 286 MB, above the cap of 256 MB, although the file behind the
        // address is small. The length stated in the playlist is what exceeds the limit.
        QVERIFY(writeBytes(m_root.filePath("hostile/range.m3u8"),
                           stream("#EXTINF:1,\n#EXT-X-BYTERANGE:300000000@0\n/ts/index0.ts\n")));
        QVERIFY(
            writeBytes(m_root.filePath("hostile/drip.m3u8"), stream("#EXTINF:1,\n/drip/200/ts/index0.ts\n")));
        // Started last, when the files it serves are complete.
        m_server = std::make_unique<LoopbackServer>(m_root.path());
        QVERIFY(m_server->isRunning());
    }

    // Each kind of stream becomes one playable MP4 of the stream's length, named after the title.
    void streams_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("audio");
        QTest::newRow("TS segments") << "/ts/index.m3u8" << 160 << true;
        QTest::newRow("AES-128 with IV") << "/aes/index.m3u8" << 160 << true;
        QTest::newRow("AES-128, sequence number as IV") << "/aesseq/index.m3u8" << 160 << true;
        QTest::newRow("fMP4 segments") << "/fmp4/index.m3u8" << 160 << true;
        // The picture width tells the variants apart: 320 shows that the larger one was taken and
        // not the 160 wide one.
        QTest::newRow("master: highest bandwidth") << "/master.m3u8" << 320 << true;
        // The sound comes from a playlist of its own here, so finding audio in the result shows
        // that both tracks were fetched and merged.
        QTest::newRow("master: separate audio") << "/alt.m3u8" << 160 << true;
        QTest::newRow("redirected master") << "/redirect/master.m3u8" << 320 << true;
        QTest::newRow("upper-case ending and a query") << "/UP/INDEX.M3U8?token=a%20b" << 160 << true;
        // This address has no playlist ending, so the stream can be recognised only by the content
        // type the server sends.
        QTest::newRow("typed as a playlist")
            << "/type/application_vnd.apple.mpegurl/ts/stream" << 160 << true;
    }
    void streams()
    {
        QFETCH(QString, path);
        QFETCH(int, width);
        QFETCH(bool, audio);
        QTemporaryDir out;
        MediaDownloadService service(&m_network, realTools(), m_temp.path());
        QList<Report> reports;
        // The title carries a blank, non-ASCII text and a playlist ending. The ending has to give
        // way to .mp4 instead of staying in front of it.
        const auto outcome = run(service, out.path(), m_server->url(path), "我的 视频.m3u8", &reports);
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->path, out.filePath("我的 视频.mp4"));
        // The MP4 has to be alone in the folder, with no segment, part file or unmerged track
        // beside it.
        QCOMPARE(entries(out.path()), QStringList{"我的 视频.mp4"});

        const ProbeInfo info = probe(outcome.value->path);
        QVERIFY(info.video);
        QCOMPARE(info.audio, audio);
        QCOMPARE(info.width, width);
        // Audio frames and container rounding shift the length a little, so it is compared with a
        // tolerance of a quarter of a second.
        QVERIFY2(qAbs(info.duration - hlsFixtureSeconds) < 0.25, qPrintable(QString::number(info.duration)));

        QVERIFY(hlsTempFolders().isEmpty());
        QVERIFY(std::any_of(reports.begin(), reports.end(), [](const Report &r) {
            return r.status == QStringLiteral("正在分析 HLS 流...");
        }));
        // The downloader's percentage lines arrive as fractions with the line as status.
        QVERIFY(std::any_of(reports.begin(), reports.end(), [](const Report &r) {
            // The percentage becomes a fraction by dividing by 100, so "100.0%" has to arrive as
            // exactly 1.0, with the line itself kept as the status.
            return r.fraction == 1.0 && r.status.startsWith(QStringLiteral("正在下载分片")) &&
                   r.status.endsWith(QStringLiteral("100.0%"));
        }));
        // The completion report has to be the last one; a late line of the downloader after it
        // would fail here.
        QCOMPARE(reports.last().status, QString("下载完成"));
        QCOMPARE(reports.last().fraction, std::optional<double>(1.0));
    }

    void secondDownloadGetsCounter()
    {
        QTemporaryDir out;
        MediaDownloadService service(&m_network, realTools(), m_temp.path());
        const auto first = run(service, out.path(), m_server->url("/ts/index.m3u8"), "Clip");
        QVERIFY2(first.value, qPrintable(first.errorText()));
        const auto second = run(service, out.path(), m_server->url("/ts/index.m3u8"), "Clip");
        QVERIFY2(second.value, qPrintable(second.errorText()));
        // An existing file is left alone and the new one gets a number, counted from 2.
        QCOMPARE(second.value->path, out.filePath("Clip (2).mp4"));
        // The numbered name sorts first because a blank comes before a dot.
        QCOMPARE(entries(out.path()), (QStringList{"Clip (2).mp4", "Clip.mp4"}));
    }

    // The downloader fails (a missing playlist, a missing segment, too many segments): a process
    // error with its exit code and the downloader's reason, no output, no temporary folder.
    void downloaderFails_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing playlist") << "/nothing/index.m3u8"
                                          << "HTTP 404";
        QTest::newRow("missing segment") << "/status/404/ts/index.m3u8"
                                         << "HTTP 404";
        // Belongs to the playlist with one segment over the limit; the message repeats both
        // numbers.
        QTest::newRow("too many segments") << "/hostile/many.m3u8"
                                           << "数据量超出上限：播放列表有 50001 个分片，最多 50000 个";
    }
    void downloaderFails()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir out;
        MediaDownloadService service(&m_network, realTools(), m_temp.path());
        const auto outcome = run(service, out.path(), m_server->url(path), "Broken");
        QVERIFY(outcome.failedWith<ProcessException>());
        const QString text = outcome.errorText();
        // The number in brackets is the downloader's exit code, which is 1 for the three kinds of
        // failure here.
        QVERIFY2(text.startsWith("ProcessException: HLS 下载失败 (1)："), qPrintable(text));
        // The error text goes on with the command line, which contains the address. Cutting it off
        // there makes sure the reason is found in the message itself and not by chance in an
        // argument.
        QVERIFY2(text.section("\n  Command: ", 0, 0).contains(reason), qPrintable(text));
        QVERIFY(entries(out.path()).isEmpty());
        QVERIFY(hlsTempFolders().isEmpty());
    }

    // A segment server that stops sending halfway, or drops the connection: the downloader gives up
    // after its request time-out and retries, and leaves nothing behind.
    void downloaderGivesUpOnABrokenServer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("stalls") << "stall";
        QTest::newRow("drops") << "drop";
    }
    void downloaderGivesUpOnABrokenServer()
    {
        QFETCH(QString, mode);
        // The playlist arrives whole; its segments come through the broken path.
        const QString folder = m_root.filePath("broken-" + mode);
        QVERIFY(QDir().mkpath(folder));
        QFile source(m_root.filePath("ts/index.m3u8"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray playlist;
        // Tags and blank lines stay as they are and segment names get the broken path in front:
        // with "stall", index0.ts becomes /stall/50/ts/index0.ts. The playlist itself has a plain
        // address, so only the segments fail.
        for (const QByteArray &line : source.readAll().split('\n'))
            playlist +=
                (line.isEmpty() || line.startsWith('#') ? line : "/" + mode.toUtf8() + "/50/ts/" + line) +
                '\n';
        QVERIFY(writeBytes(folder + "/index.m3u8", playlist));

        QTemporaryDir out;
        QTemporaryDir work;
        QProcess downloader;
        // Started directly because the service passes no request time-out of its own; one second
        // keeps the retries short enough for a test.
        downloader.start(QStringLiteral(TARN_BIN_DIR "/tarn-hls-downloader"),
                         {m_server->url("/broken-" + mode + "/index.m3u8"), "--tmp-dir", work.path(),
                          "--save-dir", out.path(), "--save-name", "Broken", "--ffmpeg-binary-path", "ffmpeg",
                          "--del-after-done", "--http-request-timeout", "1"});
        QElapsedTimer timer;
        timer.start();
        // The minute is only a ceiling that keeps the test from hanging. The measured time below
        // has to be under half of it, which bounds the time-outs and retries together.
        QVERIFY(downloader.waitForFinished(60000));
        QCOMPARE(downloader.exitCode(), 1);
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(entries(out.path()).isEmpty());
        // The work folder was made by the test and may stay, but nothing the downloader put into
        // it.
        QVERIFY(entries(work.path()).isEmpty());
    }

    // Streams that would fill any disk or never end, given to the downloader itself: it stops
    // with the reason, exits with 1 within two minutes and leaves nothing in either folder.
    void hostileStreams_data()
    {
        QTest::addColumn<QString>("playlist"); // under /hostile/
        QTest::addColumn<bool>("smallDisk");   // both folders on a 24 MB disk
        QTest::addColumn<QString>("reason");
        QTest::newRow("100 MB into 24 MB") << "hundred.m3u8" << true << "磁盘空间不足：";
        QTest::newRow("endless segment") << "endless.m3u8" << true << "磁盘空间不足：";
        QTest::newRow("byte range beyond the cap") << "range.m3u8" << false << "分片超过 256.0 MB";
        // The single second in the message is the request time-out passed to the downloader below.
        // Bytes do keep arriving here, so it is the amount received in that time that counts, not
        // silence.
        QTest::newRow("dripping segment") << "drip.m3u8" << false << "传输停滞：1 秒内只收到 ";
    }
    void hostileStreams()
    {
        QFETCH(QString, playlist);
        QFETCH(bool, smallDisk);
        QFETCH(QString, reason);
        QTemporaryDir folders;
        // Declared after the folder that holds its mount point, so it is destroyed before that
        // folder is deleted.
        std::optional<SmallDisk> disk;
        if (smallDisk) {
            disk.emplace(folders.filePath("disk"), "24m");
            if (!disk->isMounted())
                QSKIP("a small tmpfs needs root");
        }
        const QString root = smallDisk ? disk->path() : folders.path();
        const QString save = root + "/save";
        const QString work = root + "/tmp";
        QVERIFY(QDir().mkpath(save) && QDir().mkpath(work));
        QProcess downloader;
        // The downloader has to leave 2 << 20 bytes, or 2 MB, free. On the 24 MB disk it therefore
        // has to stop at about 22 MB, before a write fails for lack of space.
        downloader.start(QStringLiteral(TARN_BIN_DIR "/tarn-hls-downloader"),
                         {m_server->url("/hostile/" + playlist), "--tmp-dir", work, "--save-dir", save,
                          "--save-name", "Hostile", "--ffmpeg-binary-path", "ffmpeg", "--del-after-done",
                          "--http-request-timeout", "1", "--keep-free-bytes", QString::number(2 << 20)});
        QElapsedTimer timer;
        timer.start();
        QVERIFY(downloader.waitForFinished(120000));
        QCOMPARE(downloader.exitCode(), 1);
        const QString errors = QString::fromUtf8(downloader.readAllStandardError());
        // The reason has to arrive as the downloader's own message on standard error; a crash or a
        // bare system error would not start this way.
        QVERIFY2(errors.startsWith("错误：") && errors.contains(reason), qPrintable(errors));
        // The endless segment has no end of its own, so finishing in time shows that a limit
        // stopped it.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(entries(save).isEmpty(), qPrintable(entries(save).join(", ")));
        QVERIFY2(entries(work).isEmpty(), qPrintable(entries(work).join(", ")));
    }

    // A save folder on a disk that is already full: the service refuses before the downloader
    // starts, and no file stays in the folder.
    void fullSaveDiskLeavesNoFile()
    {
        SmallDisk disk(m_tools.filePath("small-disk"), "16k");
        if (!disk.isMounted())
            QSKIP("a small tmpfs needs root");
        MediaDownloadService service(&m_network, realTools(), m_temp.path());
        const auto outcome = run(service, disk.path(), m_server->url("/ts/index.m3u8"), "Full");
        // The text starts with the reason itself, without the process error and exit code that a
        // failing downloader would put in front. That tells the service's own refusal from one by
        // the downloader.
        QVERIFY2(outcome.errorText().startsWith("磁盘空间不足："), qPrintable(outcome.errorText()));
        QVERIFY2(entries(disk.path()).isEmpty(), qPrintable(entries(disk.path()).join(", ")));
        QVERIFY(hlsTempFolders().isEmpty());
    }

    // Cancel kills the downloader mid-way; nothing is left behind.
    void cancel()
    {
        QTemporaryDir out;
        MediaDownloadService service(&m_network, realTools(), m_temp.path());
        bool asked = false;
        const auto outcome = run(service, out.path(), m_server->url("/slow/40000/ts/index.m3u8"), "Slow",
                                 nullptr, [&](const Report &r) {
                                     // Waiting for the first segment line makes sure the
                                     // downloader is at work. Later lines match too, and the flag
                                     // keeps them from asking for another cancel.
                                     if (!asked && r.status.startsWith(QStringLiteral("正在下载分片"))) {
                                         asked = true;
                                         // The cancel runs from the event loop once the progress
                                         // callback has returned, so the service is not
                                         // interrupted in the middle of reporting.
                                         QTimer::singleShot(0, &service, [&]() { service.cancel(); });
                                     }
                                 });
        // Without this check, a download that ended before any segment line would pass for a
        // cancelled one.
        QVERIFY(asked);
        QVERIFY(outcome.failedWith<DownloadCancelledException>());
        QVERIFY(hlsTempFolders().isEmpty());
        // The output folder is one of the downloader's arguments, so a surviving process would be
        // found by it.
        QVERIFY(!processMentioning(out.path()));
        QVERIFY(entries(out.path()).isEmpty());
    }

    // Cancelling while ffmpeg turns the downloader's .ts into an MP4 stops it and removes the
    // half-written MP4; the downloader's own file stays.
    void cancelDuringRemux()
    {
        QTemporaryDir out;
        const QString downloader =
            writeScript(m_tools.path(), "ts-downloader",
                        "cp '" + m_root.filePath("clip.ts").toUtf8() + "' \"$5/$7.ts\"\n");
        // The empty loop leaves the last argument, ffmpeg's output path, in the variable. exec
        // replaces the shell with sleep, so killing the process stops the sleeper itself and
        // leaves no child behind.
        const QString slowFfmpeg = writeScript(
            m_tools.path(), "slow-ffmpeg", "for last; do :; done\necho partial > \"$last\"\nexec sleep 60\n");
        const ToolFinder tools = [&](const QString &name) -> std::optional<QString> {
            return name == QLatin1String("ffmpeg.exe") ? slowFfmpeg : downloader;
        };
        MediaDownloadService service(&m_network, tools, m_temp.path());
        const auto outcome =
            run(service, out.path(), m_server->url("/ts/index.m3u8"), "Clip", nullptr, [&](const Report &r) {
                if (r.status == QStringLiteral("正在转换为 MP4..."))
                    QTimer::singleShot(200, &service, [&]() { service.cancel(); });
            });
        QVERIFY(outcome.failedWith<DownloadCancelledException>());
        QCOMPARE(entries(out.path()), QStringList{"Clip.ts"});
        QVERIFY(hlsTempFolders().isEmpty());
    }

    // A service destroyed while the downloader runs kills it, removes its temporary folder and
    // ends the download's flow.
    void destroyedWhileRunning()
    {
        QTemporaryDir out;
        // The guarded pointer turns null when the service is deleted, which is what the wait below
        // looks for.
        QPointer<MediaDownloadService> service =
            new MediaDownloadService(&m_network, realTools(), m_temp.path());
        bool asked = false;
        const ProgressCallback onProgress = [&](std::optional<double>, const QString &status) {
            if (!asked && status.startsWith(QStringLiteral("正在下载分片"))) {
                asked = true;
                // Deleting the service directly in its own callback would pull it away from under
                // the running call, so this waits for the event loop as well.
                QTimer::singleShot(0, service.data(), [&]() { delete service.data(); });
            }
        };
        // Kept as a task instead of going through run(), so its state can be examined after the
        // service is gone.
        auto task =
            service->download(onProgress, out.path(), m_server->url("/slow/40000/ts/index.m3u8"), "Gone");
        QTRY_VERIFY_WITH_TIMEOUT(service.isNull(), 30000);
        QVERIFY(hlsTempFolders().isEmpty());
        QVERIFY(!processMentioning(out.path()));
        QVERIFY(entries(out.path()).isEmpty());
        // The flow has to be finished as part of the destruction. A task still pending here would
        // wait for a service that no longer exists.
        QVERIFY(task.isReady());
        QVERIFY(test::await(std::move(task)).failedWith<DownloadCancelledException>());
    }

    void missingTools_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("downloader") << "N_m3u8DL-RE.exe";
        QTest::newRow("ffmpeg") << "ffmpeg.exe";
    }
    void missingTools()
    {
        QFETCH(QString, missing);
        QTemporaryDir out;
        const ToolFinder tools = [missing](const QString &name) -> std::optional<QString> {
            if (name == missing)
                return std::nullopt;
            return realTools()(name);
        };
        MediaDownloadService service(&m_network, tools, m_temp.path());
        const auto outcome = run(service, out.filePath("new"), m_server->url("/ts/index.m3u8"), "Clip");
        // Both rows expect the same message, as a download needs both tools and the remedy is the
        // same.
        QCOMPARE(outcome.errorText(), QString("Bad state: 缺少 HLS 下载组件，请重新生成便携版"));
        // Before anything else: not even the folder is made.
        QVERIFY(!QFile::exists(out.filePath("new")));
        QVERIFY(hlsTempFolders().isEmpty());
    }

    // The service's own rules, with stand-in downloaders: the exact command line and working
    // folder, progress lines, exit codes, the result search, the remux and the start-time check.
    void commandLineAndRemux()
    {
        QTemporaryDir out;
        const QString record = m_tools.filePath("record.txt");
        // The script writes down its argument count, working folder and arguments, and exits with
        // 9 if the temporary folder in the third argument does not exist yet. It then prints
        // sample progress lines to both streams and leaves a .ts where the merged file is
        // expected, which leads into the conversion.
        const QString script =
            writeScript(m_tools.path(), "remuxing-downloader",
                        "{ echo \"$#\"; pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + record.toUtf8() +
                            "'\n"
                            "ls -d \"$3\" >/dev/null || exit 9\n"
                            "echo 'Vid 160x90 | 12/40 42.5% 1.2MB/s'\n"
                            "echo '  ' >&2\n"
                            "echo 'ratio 150 % done' >&2\n"
                            "echo 'no number % here'\n"
                            "cp '" +
                            m_root.filePath("clip.ts").toUtf8() + "' \"$5/$7.ts\"\n");
        QVERIFY(!script.isEmpty());
        MediaDownloadService service(&m_network, fakeDownloader(script), m_temp.path());
        QList<Report> reports;
        const QString url = m_server->url("/ts/index.m3u8");
        const auto outcome = run(service, out.path(), url, "Remux", &reports);
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->path, out.filePath("Remux.mp4"));
        // The MP4 is written beside the downloader's file, which stays in the folder.
        QCOMPARE(entries(out.path()), (QStringList{"Remux.mp4", "Remux.ts"}));
        const ProbeInfo info = probe(outcome.value->path);
        QVERIFY(info.video && info.audio);

        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // The record ends with a line break, so splitting leaves an empty item at the end that is
        // not an argument.
        lines.removeLast();
        // The record starts with the count and the working folder. Taking both off leaves the
        // arguments, 19 of them, with the address at index 0.
        QCOMPARE(lines.takeFirst(), QString("19"));
        QCOMPARE(lines.takeFirst(), m_tools.path()); // working folder: the downloader's own
        QCOMPARE(lines.size(), 19);
        QCOMPARE(lines.at(0), url);
        // The rest of the folder's name differs from run to run, so only its beginning can be
        // compared.
        QVERIFY(lines.at(2).startsWith(QDir(m_temp.path()).filePath("tarn-hls-")));
        // From index 3 on the arguments are fixed: 16 items, which with the address, the option
        // and the temporary folder before them make the 19. A changed or reordered option has to
        // be changed here too.
        QCOMPARE(lines.mid(3),
                 (QStringList{"--save-dir", out.path(), "--save-name", "Remux", "--ffmpeg-binary-path",
                              *findBundledTool("ffmpeg.exe", TARN_BIN_DIR), "--no-log", "--no-ansi-color",
                              "--auto-select", "--mux-after-done", "format=mp4:muxer=ffmpeg",
                              "--use-ffmpeg-concat-demuxer", "--disable-update-check", "--del-after-done",
                              "--check-segments-count", "false"}));
        QVERIFY(hlsTempFolders().isEmpty());

        const auto has = [&](std::optional<double> fraction, const QString &status) {
            return std::any_of(reports.begin(), reports.end(),
                               [&](const Report &r) { return r.fraction == fraction && r.status == status; });
        };
        // The number directly before the percent sign counts, so "12/40 42.5%" gives 0.425 and the
        // segment counter is ignored.
        QVERIFY(has(0.425, "Vid 160x90 | 12/40 42.5% 1.2MB/s"));
        // A blank before the percent sign is accepted, and 150 is limited to 1.0.
        QVERIFY(has(1.0, "ratio 150 % done"));
        // A percent sign without a number gives no fraction, but the line is still passed on as a
        // status.
        QVERIFY(has(std::nullopt, "no number % here"));
        // The line of blanks on standard error is empty once trimmed and must not be reported.
        QVERIFY(!has(std::nullopt, ""));
    }

    void resultRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("left");
        // The messages are beginnings only. Where a row's text stops at an open bracket, the exit
        // code behind it is left open.
        QTest::newRow("exit code") << QByteArray("echo 'fatal' >&2; exit 3") << false
                                   << "ProcessException: HLS 下载失败 (3)" << QStringList();
        QTest::newRow("no merged file")
            << QByteArray("exit 0") << false << "Bad state: HLS 下载完成，但没有找到合并后的视频文件"
            << QStringList();
        // A video that was there before the download must not be taken for its result, even though
        // its name starts with the title. The file itself has to survive.
        QTest::newRow("only an older file")
            << QByteArray("exit 0") << true << "Bad state: 下载器没有生成新的视频文件"
            << QStringList{"Clip old.mp4"};
        // The garbage file is found as the new result, and ffmpeg then fails on it. The
        // downloader's file stays and no MP4 is left beside it.
        QTest::newRow("remux fails") << QByteArray("echo garbage > \"$5/$7.mkv\"") << false
                                     << "ProcessException: FFmpeg 合并 MP4 失败 (" << QStringList{"Clip.mkv"};
    }
    void resultRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, oldFile);
        QFETCH(QString, message);
        QFETCH(QStringList, left);
        QTemporaryDir out;
        if (oldFile) {
            QFile old(out.filePath("Clip old.mp4"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
            // The text has to reach the disk before the time is set; a buffered write afterwards
            // would move the modification time back to now.
            old.flush();
            // An hour is well clear of any rounding of file times, so the file is clearly older
            // than the start of the download.
            QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
        }
        // The row's name becomes part of the script's name, so the rows do not overwrite each
        // other's script.
        const QString script =
            writeScript(m_tools.path(), QStringLiteral("rule-%1").arg(QTest::currentDataTag()), body + '\n');
        MediaDownloadService service(&m_network, fakeDownloader(script), m_temp.path());
        const auto outcome = run(service, out.path(), m_server->url("/ts/index.m3u8"), "Clip");
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.errorText().startsWith(message), qPrintable(outcome.errorText()));
        // Checks both sides of a failure: what the downloader or the user left must still be
        // there, and nothing else may have been added.
        QCOMPARE(entries(out.path()), left);
        QVERIFY(hlsTempFolders().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstHlsDownload)
#include "tst_hls_download.moc"
