// What AI upscaling and experimental interpolation do alike, tried on both through the service
// interface the screen uses: the encoder attempts, the cancellation, the end of a job whose
// service is destroyed (its tool writes its pid and then hangs), a full disk and a broken network
// source (real ffmpeg).

#include "core/ai_super_resolution_service.h"
#include "core/experimental_interpolation_service.h"
#include "core/process_runner.h"
#include "loopback_server.h"
#include "offline_job_fixture.h"
#include "small_disk.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace tarn;
using namespace std::chrono_literals;
using test::await;

class TestOfflineJobService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    // Incremented before each use to number folders; it runs on across tests and data rows, so
    // names do not repeat.
    int m_jobs = 0;

    // The service is held by pointer so that a test can destroy it in the middle of a run and
    // still have the paths to check afterwards.
    struct Job
    {
        std::unique_ptr<OfflineJobService> service;
        QString pidFile;
        QString temp;
    };

    /// A service of `kind` whose hanging tool writes its pid to the job's pid file: for AI
    /// upscaling the upscaler (after "[1/20]"), for interpolation ffmpeg (after a partial file and
    /// a quarter of progress).
    Job makeJob(const QString &kind)
    {
        const QString folder = QDir(m_dir.path()).filePath(QStringLiteral("job-%1").arg(++m_jobs));
        Job job{nullptr, QDir(folder).filePath("tool.pid"), QDir(folder).filePath("temp")};
        // mkpath() creates the missing parents too, so this also makes the job folder into which
        // the tool writes its pid.
        QDir().mkpath(job.temp);
        // `$$` is the shell's pid, and the later `exec sleep` replaces the shell without changing
        // it, so the number in the file belongs to the process that hangs. Without exec, sleep
        // would be a child with another pid and could outlive the one being checked.
        const QByteArray writePid = "echo $$ > '" + job.pidFile.toUtf8() + "'; ";
        if (kind == "ai") {
            const QString up = test::writeUpscalerStandIn(QDir(folder).filePath("upscaler"),
                                                          writePid + "echo '[1/20]'; exec sleep 60\n");
            job.service = std::make_unique<AiSuperResolutionService>(
                test::toolsAt({{"ffmpeg.exe", "ffmpeg"}, {"realesrgan-ncnn-vulkan.exe", up}}), job.temp);
        } else {
            // Creates an empty output file first, so there is a partial result to clean up, then
            // reports 250000 microseconds, which is 0.25 s of output, and hangs.
            const QString ff = test::writeFfmpegStandIn(
                folder, "ffmpeg",
                "*) : > \"$out\"; " + writePid + "echo 'out_time_us=250000'; exec sleep 60 ;;", false);
            job.service = std::make_unique<ExperimentalInterpolationService>(
                test::toolsAt({{"ffmpeg.exe", ff}}), job.temp);
        }
        return job;
    }

    /// A service of `kind` with real ffmpeg (and, for AI upscaling, an upscaler that doubles the
    /// frames, which it gives in `upscaler`).
    std::unique_ptr<OfflineJobService> realService(const QString &kind, const QString &temp,
                                                   QString *upscaler = nullptr)
    {
        // Interpolation needs no upscaler, so `upscaler` is left untouched on this path and keeps
        // whatever the caller put there.
        if (kind != "ai")
            return std::make_unique<ExperimentalInterpolationService>(bundledToolFinder(), temp);
        const QString up = test::writeUpscalerStandIn(
            QDir(m_dir.path()).filePath(QStringLiteral("upscaler-%1").arg(++m_jobs)),
            test::doublingUpscalerBody());
        if (upscaler)
            *upscaler = up;
        return std::make_unique<AiSuperResolutionService>(
            test::toolsAt({{"ffmpeg.exe", "ffmpeg"}, {"realesrgan-ncnn-vulkan.exe", up}}), temp);
    }

    /// What a job of `kind` has left in `temp`: AI job folders, interpolation outputs.
    static QStringList leftovers(const QString &kind, const QString &temp)
    {
        if (kind == "ai")
            return test::entriesWithPrefix(temp, "tarn-superres-");
        // A folder that was never created lists as empty, so a job that fails before writing its
        // output also counts as leaving nothing.
        return QDir(QDir(temp).filePath("TarnPlayer/interpolated")).entryList(QDir::Files);
    }

    static void addKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("workingStatus"); // reported while the tool hangs
        QTest::addColumn<QString>("cancelled");     // the service's own cancellation failure
        QTest::newRow("ai upscaling") << "ai"
                                      << "Real-ESRGAN 1/20"
                                      << "AI super resolution cancelled";
        QTest::newRow("interpolation") << "interpolation"
                                       << "正在生成实验性插帧文件"
                                       << "Interpolation cancelled";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = QDir(m_dir.path()).filePath("clip.mp4");
        QVERIFY(test::makeClip(m_clip, test::offlineJobClip(2)));
    }

    void encoderAttempts()
    {
        const QStringList amf = test::amfArguments();
        // Pointers to the returned lists avoid copying them. The order within a list matters: the
        // two hardware encoders come first and the software encoder libx264 follows.
        for (const auto *attempts : {&AiSuperResolutionService::encoderAttempts(),
                                     &ExperimentalInterpolationService::encoderAttempts()}) {
            QCOMPARE((*attempts)[0].encoder, QStringLiteral("h264_amf"));
            QCOMPARE((*attempts)[1].encoder, QStringLiteral("h264_nvenc"));
            QCOMPARE((*attempts)[1].arguments, QStringList({"-preset", "p4", "-rc", "vbr", "-cq", "23"}));
            QCOMPARE((*attempts)[2].encoder, QStringLiteral("libx264"));
            QCOMPARE((*attempts)[2].arguments, QStringList({"-preset", "veryfast", "-crf", "20"}));
        }
        QCOMPARE(AiSuperResolutionService::encoderAttempts()[0].arguments, amf);
        // The AMF arguments are checked apart from the loop because the kinds differ there:
        // interpolation also sets the number of B-frames to 0.
        const QStringList interpolationAmf = amf + QStringList{"-max_b_frames", "0"};
        QCOMPARE(ExperimentalInterpolationService::encoderAttempts()[0].arguments, interpolationAmf);
    }

    void cancelKillsTheRunningTool_data() { addKinds(); }
    void cancelKillsTheRunningTool()
    {
        QFETCH(QString, kind);
        QFETCH(QString, workingStatus);
        QFETCH(QString, cancelled);
        Job job = makeJob(kind);
        OfflineJobService &service = *job.service;
        QString lastStatus;
        // Cancels from inside the progress callback, so the service must cope with cancel() being
        // called while it is still reporting.
        const ProgressCallback onProgress = [&](std::optional<double>, const QString &status) {
            lastStatus = status;
            if (status == workingStatus)
                service.cancel();
        };
        const auto outcome = await(service.run({2s, m_clip, "Clip", 10.0}, onProgress));
        QVERIFY(outcome.failedWith<OfflineJobCancelledException>());
        QCOMPARE(outcome.errorText(), cancelled);
        // No status may follow the one that triggered the cancellation; a later report would have
        // replaced it.
        QCOMPARE(lastStatus, workingStatus);
        // Polled, because the process may take a moment to disappear after the job has already
        // reported its failure.
        QTRY_VERIFY(!test::processAlive(test::readLines(job.pidFile).value(0).toLongLong()));
        QVERIFY(!service.isRunning());
        QVERIFY(leftovers(kind, job.temp).isEmpty());
    }

    void destroyingTheServiceEndsTheJob_data() { addKinds(); }
    void destroyingTheServiceEndsTheJob()
    {
        QFETCH(QString, kind);
        Job job = makeJob(kind);
        auto task = job.service->run({2s, m_clip, "Clip", 10.0}, {});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(job.pidFile).size() > 0, 60000);
        QCOMPARE(leftovers(kind, job.temp).size(), 1);
        const qint64 pid = test::readLines(job.pidFile).value(0).toLongLong();
        job.service.reset();
        QVERIFY(!test::processAlive(pid));
        QVERIFY(leftovers(kind, job.temp).isEmpty());
        // The job's flow has ended with the service, not been left waiting.
        QVERIFY(task.isReady());
        QVERIFY(test::await(std::move(task)).failedWith<ProcessCancelledException>());
    }

    void fullDiskFailsWithItsReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("size"); // room for some of the job's files, not all
        QTest::addColumn<QString>("reason");
        // Upscaling sizes the job from one frame and refuses before extracting any.
        QTest::newRow("ai upscaling") << "ai"
                                      << "64k"
                                      << "磁盘空间不足：需要约 0.1 GB";
        QTest::newRow("interpolation") << "interpolation"
                                       << "24k"
                                       << "磁盘空间不足";
    }
    void fullDiskFailsWithItsReason()
    {
        QFETCH(QString, kind);
        QFETCH(QString, size);
        QFETCH(QString, reason);
        test::SmallDisk disk(QDir(m_dir.path()).filePath("small-disk"), size);
        if (!disk.isMounted())
            QSKIP("a small tmpfs needs root");
        const auto service = realService(kind, disk.path());
        const auto outcome = await(service->run({2s, m_clip, "Clip", 10.0}, {}));
        QCOMPARE(outcome.errorText(), reason);
        QVERIFY(leftovers(kind, disk.path()).isEmpty());
    }

    // A server that stops sending halfway, or drops the connection: the job fails within its
    // network time-out (AI upscaling counts the frames and upscales none), and nothing stays.
    void brokenNetworkSourceFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        // Two kinds times two ways of breaking give four rows, such as "ai stalls" and
        // "interpolation drops".
        for (const QString kind : {"ai", "interpolation"}) {
            QTest::addRow("%s stalls", qPrintable(kind)) << kind << "/stall/50/long.mp4";
            QTest::addRow("%s drops", qPrintable(kind)) << kind << "/drop/50/long.mp4";
        }
    }
    void brokenNetworkSourceFails()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QVERIFY(test::ensureClip(QDir(m_dir.path()).filePath("long.mp4"), test::offlineJobClip(4)));
        test::LoopbackServer server(m_dir.path());
        QVERIFY(server.isRunning());
        const QString temp = QDir(m_dir.path()).filePath(QStringLiteral("net-%1").arg(++m_jobs));
        QVERIFY(QDir().mkpath(temp));
        QString upscaler;
        const auto service = realService(kind, temp, &upscaler);
        // Shortened to 2 s so that a stalled transfer is given up quickly. The 60 s limit below
        // leaves ample room for starting the tools, yet still catches a job that hangs.
        service->setNetworkTimeout(2s);
        QElapsedTimer timer;
        timer.start();
        const auto outcome = await(service->run({4s, server.url(path), "Net", 30.0}, {}));
        QVERIFY2(!outcome.value, "a half source must not pass for a whole one");
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        // Either wording is accepted, "incomplete" or "network", since a stall and a dropped
        // connection can surface at different points of the job.
        QVERIFY2(outcome.errorText().contains("不完整") || outcome.errorText().contains("网络"),
                 qPrintable(outcome.errorText()));
        QVERIFY(leftovers(kind, temp).isEmpty());
        if (kind == "ai")
            QVERIFY(test::upscalerCalls(upscaler).isEmpty()); // stopped before upscaling
    }
};

// Both services run without a GUI application, so a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(TestOfflineJobService)
#include "tst_offline_job_service.moc"
