// Seek-preview pictures: real ffmpeg on a generated clip (local and over loopback HTTP), and a
// scripted ffmpeg where timing must be controlled (running bucket, kill, cache limit, failures).

#include "clips.h"
#include "core/process_runner.h"
#include "core/thumbnail_service.h"
#include "loopback_server.h"
#include "offline_tools_support.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace tarn;
using namespace std::chrono_literals;
using test::await;

namespace {

// Drives ThumbnailService from outside: which four-second bucket a position falls in, which
// command line it builds, and what happens when requests overlap, fail or are cut short. Tests
// that look at pixels use the bundled ffmpeg on a generated ten-second clip; tests of timing and
// failure pass the service a shell script through the finder made here. The script logs its
// process id and -ss value, so a test can count starts, wait until one is under way and see
// whether it still lives. initTestCase makes the shared clip and script, and init clears the log
// before a test runs.
ToolFinder toolAt(const QString &path)
{
    // The path is captured by value because the finder outlives this call: the service keeps
    // looking tools up through it later.
    return [path](const QString &name) -> std::optional<QString> {
        if (name == QLatin1String("ffmpeg.exe"))
            return path;
        return std::nullopt;
    };
}

// Bytes that are not a PNG load as a null image, whose size is 0 x 0, so a comparison with the
// expected size also proves that the picture decodes.
QSize pngSize(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "PNG").size();
}

} // namespace

class TestThumbnailService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    QString m_fake;    // scripted ffmpeg: sleeps when -ss is 0.000, writes "picture at <ss>" otherwise
                       // (after a second when -ss is 4.000)
    QString m_fakeLog; // one line per fake run: "<pid> <ss>"

    // Gives a test its own folder under m_dir, so that its check for leftover "tarn-thumb-"
    // entries cannot see those of another test.
    QString newTempDir(const QString &name)
    {
        const QString path = QDir(m_dir.path()).filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Counts the newlines in the log, one per start of the script. A missing log counts as 0,
    // which is the state after init() until the script first runs.
    int fakeRuns() const
    {
        QFile log(m_fakeLog);
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = QDir(m_dir.path()).filePath("clip.mp4");
        QVERIFY(test::makeClip(
            m_clip, {.seconds = 10, .width = 160, .height = 90, .fps = 10, .audio = false, .gop = 20}));
        m_fakeLog = QDir(m_dir.path()).filePath("fake.log");
        // The script takes its output path from the last argument and the time from the ninth, so
        // it depends on the order that commandLine() pins down. It logs before it branches, which
        // makes failing runs count too. "exec sleep" replaces the shell, so the logged process id
        // is that of the sleeping process itself; without exec, killing that id would leave the
        // sleep behind. Exit code 1 at 8.000 and exit code 0 without a file at 12.000 are the two
        // kinds of failure.
        m_fake = test::writeScript(m_dir.path(), "ffmpeg",
                                   "eval out=\\${$#}\n"
                                   "echo \"$$ $9\" >> '" +
                                       m_fakeLog.toUtf8() +
                                       "'\n"
                                       "case \"$9\" in\n"
                                       "  0.000) exec sleep 60 ;;\n"
                                       "  4.000) sleep 1 ;;\n"
                                       "  8.000) exit 1 ;;\n"
                                       "  12.000) exit 0 ;;\n"
                                       "esac\n"
                                       "printf 'picture at %s' \"$9\" > \"$out\"\n");
    }

    // Qt Test calls this before each test function and data row, so counts of fake runs start from
    // 0 every time.
    void init() { QFile::remove(m_fakeLog); }

    void buckets_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("bucket");
        QTest::newRow("negative") << qint64(-2500) << 0;
        QTest::newRow("start") << qint64(0) << 0;
        QTest::newRow("3.999") << qint64(3999) << 0;
        QTest::newRow("4.000") << qint64(4000) << 1;
        QTest::newRow("5.250") << qint64(5250) << 1;
        QTest::newRow("7.900") << qint64(7900) << 1;
        QTest::newRow("8.000") << qint64(8000) << 2;
        // 83250 ms divided by 4000 is 20.8, and the fraction is dropped, giving bucket 20.
        QTest::newRow("1:23.250") << qint64(83250) << 20;
    }
    void buckets()
    {
        QFETCH(qint64, ms);
        QFETCH(int, bucket);
        QCOMPARE(ThumbnailService::bucketOf(std::chrono::milliseconds(ms)), bucket);
    }

    void commandLine()
    {
        QCOMPARE(ThumbnailService::ffmpegArguments(83250ms, "http://127.0.0.1:1/a b.mp4", "/t/thumb.png"),
                 QStringList({"-nostdin", "-hide_banner", "-loglevel", "error", "-an", "-sn", "-dn", "-ss",
                              "83.250", "-i", "http://127.0.0.1:1/a b.mp4", "-frames:v", "1", "-vf",
                              "scale=320:-2:force_original_aspect_ratio=decrease", "-y", "/t/thumb.png"}));
        // 5005999 µs is cut to 5.005 and not rounded to 5.006. Index 8 is the value after "-ss",
        // the same argument that the script reads as $9.
        QCOMPARE(ThumbnailService::ffmpegArguments(5005999us, "a", "b").at(8), QStringLiteral("5.005"));
        QCOMPARE(ThumbnailService::ffmpegArguments(0ms, "a", "b").at(8), QStringLiteral("0.000"));
    }

    void realPictureIsCachedPerBucket()
    {
        const QString temp = newTempDir("real");
        ThumbnailService service(bundledToolFinder(), temp);
        // The outcome's value is an optional inside an optional: the outer one is empty when the
        // call threw, the inner one when it ended normally without a picture. That is why the
        // checks look at both levels.
        const auto first = await(service.thumbnailAt(5250ms, m_clip));
        QVERIFY2(first.value && *first.value, qPrintable(first.errorText()));
        // The clip is 160 x 90, so a width of 320 with the height following the aspect ratio gives
        // 320 x 180.
        QCOMPARE(pngSize(**first.value), QSize(320, 180));
        QVERIFY(service.isCached(1));
        QVERIFY(!service.runningBucket());

        // The same bucket answers at once from the cache.
        auto again = service.thumbnailAt(7900ms, m_clip);
        // Ready before anything is awaited means the answer came without a round through the event
        // loop. 7900 ms is in bucket 1, like the 5250 ms asked for first.
        QVERIFY(again.isReady());
        QCOMPARE(*await(std::move(again)).value, *first.value);
        QVERIFY(test::entriesWithPrefix(temp, "tarn-thumb-").isEmpty());

        // Another moment of the clip gives another picture.
        const auto later = await(service.thumbnailAt(9000ms, m_clip));
        QVERIFY(later.value && *later.value);
        QVERIFY(**later.value != **first.value);
        QCOMPARE(service.cachedCount(), 2);
    }

    // The request log is the proof here: a correct picture alone would not show that the clip was
    // fetched over HTTP.
    void networkSourceIsReadFromItsAddress()
    {
        const QString log = QDir(m_dir.path()).filePath("requests.log");
        test::LoopbackServer server(m_dir.path(), false, {}, log);
        QVERIFY(server.isRunning());
        ThumbnailService service(bundledToolFinder(), newTempDir("network"));
        const QString address = server.url("/clip.mp4");
        const auto picture = await(service.thumbnailAt(6s, address));
        QVERIFY2(picture.value && *picture.value, qPrintable(picture.errorText()));
        QCOMPARE(pngSize(**picture.value), QSize(320, 180));
        QFile requests(log);
        QVERIFY(requests.open(QIODevice::ReadOnly));
        QVERIFY(requests.readAll().contains("GET /clip.mp4"));
    }

    void sameBucketWhileRunningWaitsForIt()
    {
        const QString temp = newTempDir("same-bucket");
        ThumbnailService service(toolAt(m_fake), temp);
        auto first = service.thumbnailAt(4000ms, m_clip); // the fake takes a second for this one
        // Waits until the script has written its log line, so the extraction is known to be
        // running when the second request arrives.
        QTRY_VERIFY(QFileInfo(m_fakeLog).size() > 0);
        QCOMPARE(service.runningBucket(), std::optional<int>(1));
        // The same bucket starts nothing new and answers with the running extraction's picture.
        auto second = service.thumbnailAt(7500ms, m_clip);
        QVERIFY(!second.isReady());
        // The text names 4.000 although 7500 ms was asked for: the waiter receives the picture of
        // the extraction it joined.
        QCOMPARE(*await(std::move(second)).value, std::optional<QByteArray>("picture at 4.000"));
        QCOMPARE(*await(std::move(first)).value, std::optional<QByteArray>("picture at 4.000"));
        QCOMPARE(fakeRuns(), 1);

        // A waiter whose extraction is killed ends without a picture instead of hanging.
        auto slow = service.thumbnailAt(0ms, m_clip); // the fake sleeps for this one
        QTRY_COMPARE(service.runningBucket(), std::optional<int>(0));
        auto waiter = service.thumbnailAt(2s, m_clip);
        QVERIFY(!waiter.isReady());
        service.dispose();
        QCOMPARE(*await(std::move(waiter)).value, std::optional<QByteArray>());
        QVERIFY(await(std::move(slow)).value);
        QVERIFY(test::entriesWithPrefix(temp, "tarn-thumb-").isEmpty());
    }

    void newBucketKillsTheRunningExtraction()
    {
        const QString temp = newTempDir("kill");
        ThumbnailService service(toolAt(m_fake), temp);
        auto first = service.thumbnailAt(0ms, m_clip);
        QTRY_VERIFY(QFileInfo(m_fakeLog).size() > 0);
        QFile log(m_fakeLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // A log line is "<pid> <ss>", so the first word is the process id.
        const qint64 firstPid = log.readLine().split(' ').first().toLongLong();
        QVERIFY(test::processAlive(firstPid));

        // 5250 ms is in bucket 1 while bucket 0 is still extracting. The fake would sleep for 60
        // seconds, so its early end can only come from the kill.
        auto second = service.thumbnailAt(5250ms, m_clip);
        QTRY_VERIFY(!test::processAlive(firstPid));
        const auto firstResult = await(std::move(first));
        // Being replaced is not an error for the first caller: the outer optional is set and the
        // inner one is empty.
        QVERIFY(firstResult.value);
        QVERIFY(!*firstResult.value);
        const auto secondResult = await(std::move(second));
        QCOMPARE(*secondResult.value, std::optional<QByteArray>("picture at 5.250"));

        // The killed bucket is not remembered as having no picture: it is extracted again later.
        QVERIFY(!service.isCached(0));
        QVERIFY(test::entriesWithPrefix(temp, "tarn-thumb-").isEmpty());
    }

    // A failure says nothing about the rest of its bucket: it is remembered for its position only.
    void failuresAreRememberedForTheirPositionOnly()
    {
        const QString temp = newTempDir("failures");
        ThumbnailService service(toolAt(m_fake), temp);
        // Exit code 1, and exit code 0 without a file.
        QCOMPARE(*await(service.thumbnailAt(8s, m_clip)).value, std::optional<QByteArray>());
        QCOMPARE(*await(service.thumbnailAt(12s, m_clip)).value, std::optional<QByteArray>());
        QVERIFY(service.isKnownFailure(8s) && service.isKnownFailure(12s));
        QVERIFY(!service.isCached(2) && !service.isCached(3));
        QCOMPARE(fakeRuns(), 2);
        auto again = service.thumbnailAt(8s, m_clip);
        QVERIFY(again.isReady()); // the same position is not tried again
        QCOMPARE(fakeRuns(), 2);
        // 9 s shares bucket 2 with the failed 8 s, yet it is tried and its picture then fills the
        // whole bucket.
        QCOMPARE(*await(service.thumbnailAt(9s, m_clip)).value, QByteArray("picture at 9.000"));
        QVERIFY(service.isCached(2));
        QVERIFY(test::entriesWithPrefix(temp, "tarn-thumb-").isEmpty());

        // No ffmpeg at all: nothing is started and no folder is made.
        ThumbnailService missing([](const QString &) { return std::optional<QString>(); }, temp);
        QCOMPARE(*await(missing.thumbnailAt(1s, m_clip)).value, std::optional<QByteArray>());
        QVERIFY(missing.isKnownFailure(1s));
        QVERIFY(!missing.runningBucket());
    }

    // The last pixel of the timeline is the duration itself, past the last frame.
    void theEndOfTheMediaHasAPicture_data()
    {
        QTest::addColumn<qint64>("durationMs");
        QTest::newRow("duration of the picture") << qint64(10000);
        // The sound runs on after the last frame.
        QTest::newRow("sound runs 0.8 s longer") << qint64(10800);
    }
    void theEndOfTheMediaHasAPicture()
    {
        QFETCH(qint64, durationMs);
        const auto duration = std::chrono::milliseconds(durationMs);
        // The clip has 10 frames a second, so its last frame starts at 9.9 s. The first row asks
        // for 10 s and the second for 10.8 s, where no frame exists, and both must still give a
        // picture.
        ThumbnailService service(bundledToolFinder(), newTempDir("end"));
        const auto last = await(service.thumbnailAt(duration, m_clip, duration));
        QVERIFY2(last.value && *last.value, qPrintable(last.errorText()));
        QCOMPARE(pngSize(**last.value), QSize(320, 180));
        const auto before = await(service.thumbnailAt(duration - 2s, m_clip, duration));
        QVERIFY(before.value && *before.value);
    }

    void pictureTimeStaysWithinTheMedia_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("inside") << qint64(5250) << qint64(10000) << qint64(5250);
        // A position at or past the end is moved to 100 ms before it: 10000 - 100 = 9900. A
        // duration of 0 means unknown and leaves the position alone, and a duration of 50 ms would
        // give -50, which is raised to 0.
        QTest::newRow("at the end") << qint64(10000) << qint64(10000) << qint64(9900);
        QTest::newRow("past the end") << qint64(12000) << qint64(10000) << qint64(9900);
        QTest::newRow("duration unknown") << qint64(12000) << qint64(0) << qint64(12000);
        QTest::newRow("shorter than the margin") << qint64(50) << qint64(50) << qint64(0);
        QTest::newRow("negative") << qint64(-10) << qint64(10000) << qint64(0);
    }
    void pictureTimeStaysWithinTheMedia()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, durationMs);
        QFETCH(qint64, expectedMs);
        QCOMPARE(ThumbnailService::pictureTime(std::chrono::milliseconds(positionMs),
                                               std::chrono::milliseconds(durationMs)),
                 std::chrono::microseconds(std::chrono::milliseconds(expectedMs)));
    }

    // The finder does return a path here, but nothing can be started from it. Unlike a finder that
    // returns nothing, this reaches the caller as an exception.
    void startFailureIsReportedAndNotCached()
    {
        const QString temp = newTempDir("start-failure");
        ThumbnailService service(toolAt(QDir(m_dir.path()).filePath("not-there")), temp);
        const auto outcome = await(service.thumbnailAt(1s, m_clip));
        QVERIFY(outcome.failedWith<ProcessException>());
        QVERIFY(outcome.errorText().startsWith("ProcessException: "));
        QVERIFY(!service.isCached(0));
        QVERIFY(!service.runningBucket());
        QVERIFY(test::entriesWithPrefix(temp, "tarn-thumb-").isEmpty());
    }

    void eightyFirstBucketEmptiesTheCache()
    {
        ThumbnailService service(toolAt(m_fake), newTempDir("limit"));
        // Asks one second into buckets 1 to 80, that is 5 s to 321 s, which avoids the script's
        // special times 4.000, 8.000 and 12.000. No duration is passed, so positions far beyond
        // the ten-second clip are not pulled back.
        for (int bucket = 1; bucket <= 80; ++bucket)
            QVERIFY(await(service.thumbnailAt(std::chrono::seconds(bucket * 4 + 1), m_clip)).value);
        QCOMPARE(service.cachedCount(), 80);
        // 81 * 4 = 324 s lies in bucket 81. The full cache is emptied as a whole before this
        // picture is stored, which leaves a count of 1.
        const auto last = await(service.thumbnailAt(81s * 4, m_clip));
        QCOMPARE(*last.value, std::optional<QByteArray>("picture at 324.000"));
        QCOMPARE(service.cachedCount(), 1);
        QVERIFY(service.isCached(81));
    }

    void clearCacheDropsTheOldSourcesExtraction()
    {
        const QString temp = newTempDir("clear");
        ThumbnailService service(toolAt(m_fake), temp);
        QVERIFY(await(service.thumbnailAt(5s, m_clip)).value);
        auto running = service.thumbnailAt(0ms, "old-source.mp4");
        // The first run was the 5 s picture, so a count of 2 means the old source's extraction has
        // really started before the cache is cleared.
        QTRY_COMPARE(fakeRuns(), 2);
        service.clearCache();
        QCOMPARE(service.cachedCount(), 0);
        QVERIFY(!service.runningBucket());
        // The killed extraction of the old source stores nothing for the new one.
        QVERIFY(await(std::move(running)).value);
        QCOMPARE(service.cachedCount(), 0);
        QVERIFY(test::entriesWithPrefix(temp, "tarn-thumb-").isEmpty());
    }

    void destroyingTheServiceKillsAndCleansUp()
    {
        const QString temp = newTempDir("destroy");
        // Created on the heap so that the test decides when the destructor runs, while the task in
        // "running" lives on.
        auto *service = new ThumbnailService(toolAt(m_fake), temp);
        auto running = service->thumbnailAt(0ms, m_clip);
        QTRY_VERIFY(QFileInfo(m_fakeLog).size() > 0);
        QFile log(m_fakeLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const qint64 pid = log.readLine().split(' ').first().toLongLong();
        QCOMPARE(test::entriesWithPrefix(temp, "tarn-thumb-").size(), 1);
        delete service;
        // Checked without waiting or retrying, so the destructor must not return before the
        // process has ended and its folder is removed.
        QVERIFY(!test::processAlive(pid));
        QVERIFY(test::entriesWithPrefix(temp, "tarn-thumb-").isEmpty());
        // The extraction's flow has ended with the service, without a picture.
        QVERIFY(running.isReady());
        QCOMPARE(*await(std::move(running)).value, std::optional<QByteArray>());
    }
};

// Runs under a QCoreApplication, which gives the event loop the waits need without requiring a
// display; QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestThumbnailService)
#include "tst_thumbnail_service.moc"
