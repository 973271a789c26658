// What AI upscaling and experimental interpolation do alike, tried on both through the service
// interface the screen uses: the encoder attempts, the cancellation and the end of a job whose
// service is destroyed. Each row's tool writes its pid and then hangs.

#include "core/ai_super_resolution_service.h"
#include "core/experimental_interpolation_service.h"
#include "offline_job_fixture.h"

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
    int m_jobs = 0;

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
        QDir().mkpath(job.temp);
        const QByteArray writePid = "echo $$ > '" + job.pidFile.toUtf8() + "'; ";
        if (kind == "ai") {
            const QString up = test::writeUpscalerStandIn(QDir(folder).filePath("upscaler"),
                                                          writePid + "echo '[1/20]'; exec sleep 60\n");
            job.service = std::make_unique<AiSuperResolutionService>(
                test::toolsAt({{"ffmpeg.exe", "ffmpeg"}, {"realesrgan-ncnn-vulkan.exe", up}}), job.temp);
        } else {
            const QString ff = test::writeFfmpegStandIn(
                folder, "ffmpeg",
                "*) : > \"$out\"; " + writePid + "echo 'out_time_us=250000'; exec sleep 60 ;;", false);
            job.service = std::make_unique<ExperimentalInterpolationService>(
                test::toolsAt({{"ffmpeg.exe", ff}}), job.temp);
        }
        return job;
    }

    /// What a job of `kind` has left in `temp`: AI job folders, interpolation outputs.
    static QStringList leftovers(const QString &kind, const QString &temp)
    {
        if (kind == "ai")
            return test::entriesWithPrefix(temp, "tarn-superres-");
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
        const QStringList amf{"-usage", "transcoding", "-quality", "speed", "-rc",
                              "cqp",    "-qp_i",       "22",       "-qp_p", "24"};
        for (const auto *attempts : {&AiSuperResolutionService::encoderAttempts(),
                                     &ExperimentalInterpolationService::encoderAttempts()}) {
            QCOMPARE((*attempts)[0].encoder, QStringLiteral("h264_amf"));
            QCOMPARE((*attempts)[1].encoder, QStringLiteral("h264_nvenc"));
            QCOMPARE((*attempts)[1].arguments, QStringList({"-preset", "p4", "-rc", "vbr", "-cq", "23"}));
            QCOMPARE((*attempts)[2].encoder, QStringLiteral("libx264"));
            QCOMPARE((*attempts)[2].arguments, QStringList({"-preset", "veryfast", "-crf", "20"}));
        }
        QCOMPARE(AiSuperResolutionService::encoderAttempts()[0].arguments, amf);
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
        const ProgressCallback onProgress = [&](std::optional<double>, const QString &status) {
            lastStatus = status;
            if (status == workingStatus)
                service.cancel();
        };
        const auto outcome = await(service.run({2s, m_clip, "Clip", 10.0}, onProgress));
        QVERIFY(outcome.failedWith<OfflineJobCancelledException>());
        QCOMPARE(outcome.errorText(), cancelled);
        QCOMPARE(lastStatus, workingStatus);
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
        QVERIFY(!task.isReady());
    }
};

QTEST_GUILESS_MAIN(TestOfflineJobService)
#include "tst_offline_job_service.moc"
