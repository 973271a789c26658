// Offline interpolation with real ffmpeg on a 1 s clip, and scripted ffmpeg runs for the encoder
// fallback, failures and cancellation.

#include "core/experimental_interpolation_service.h"
#include "core/process_runner.h"
#include "offline_job_fixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tarn;
using namespace std::chrono_literals;
using test::await;
using test::Report;

namespace {

// Runs interpolation jobs to their end and checks the arguments, output names, progress reports
// and files they yield. Two cases run the bundled ffmpeg on generated clips; the others that build
// a service hand it a shell script through ffmpegAt, whose log shows how many encoder attempts
// were made and with which arguments. initTestCase must come first, because the later jobs read
// the clip it writes. Each service gets a fresh temp folder from newTempDir, so an output left by
// one case cannot push another case to a "-2" name.
ToolFinder ffmpegAt(const QString &path)
{
    return test::toolsAt({{"ffmpeg.exe", path}});
}

} // namespace

class TestInterpolationService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    // One counter numbers both scripts and temp folders, so no path under m_dir is handed out
    // twice while this object lives.
    int m_scripts = 0;

    /// A scripted ffmpeg: logs its arguments, then runs `encoderCases` (a shell case body matched
    /// against the -c:v value). `$out` is the output path.
    QString fakeFfmpeg(const QByteArray &encoderCases)
    {
        // A new number for each script keeps its call log apart from the others: calls() finds the
        // log by the script's path, and a shared path would add the runs of earlier rows to the
        // count.
        return test::writeFfmpegStandIn(m_dir.path(), QStringLiteral("ffmpeg-fake-%1").arg(++m_scripts),
                                        encoderCases, false);
    }
    static QStringList calls(const QString &fake) { return test::standInCalls(fake); }

    QString newTempDir()
    {
        // Only the temp root is created here. The service adds TarnPlayer/interpolated below it by
        // itself, which lets refusedBeforeAnythingChanges check that a refused job leaves even
        // that folder uncreated.
        const QString path = QDir(m_dir.path()).filePath(QStringLiteral("temp-%1").arg(++m_scripts));
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this slot once before all others and skips them if it fails, so no later
        // case meets a missing clip.
        QVERIFY(m_dir.isValid());
        m_clip = QDir(m_dir.path()).filePath("clip.mp4");
        QVERIFY(test::makeClip(m_clip, test::offlineJobClip(1)));
    }

    // The list is compared whole because order carries meaning for ffmpeg: -rw_timeout stands
    // before -i and so applies to the input, while everything after the URL applies to the output.
    // The "?" in 0:a? lets a source without audio through. The crop rounds each side down to an
    // even number: a width of 161 gives trunc(80.5)*2 = 160.
    void commandLine()
    {
        const auto &attempts = ExperimentalInterpolationService::encoderAttempts();
        QCOMPARE(
            ExperimentalInterpolationService::attemptArguments("http://h/v.m3u8", 60, attempts[0],
                                                               "/o/C-60fps.mp4"),
            QStringList({"-y", "-hide_banner", "-nostdin", "-rw_timeout", "20000000", "-i", "http://h/v.m3u8",
                         "-map", "0:v:0", "-map", "0:a?", "-vf",
                         "minterpolate=fps=60.000:mi_mode=mci:mc_mode=obmc:me_mode=bilat:me=epzs:vsbmc=0,"
                         "crop=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p",
                         "-c:v", "h264_amf"}) +
                test::amfArguments() +
                QStringList({"-max_b_frames", "0", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                             "-progress", "pipe:1", "-nostats", "/o/C-60fps.mp4"}));
        // The rate is written with three decimals even for whole numbers, so 144 becomes 144.000.
        QVERIFY(ExperimentalInterpolationService::filterFor(144).startsWith("minterpolate=fps=144.000:"));
        // A local file has no network read to time out.
        QVERIFY(!ExperimentalInterpolationService::attemptArguments("/m/a.mp4", 60, attempts[2], "/o/a.mp4")
                     .contains("-rw_timeout"));
    }

    // Each touch takes the name that was just returned, so the next lookup has to move on: the
    // plain name while it is free, then -2, then -3. The number goes before the last dot only,
    // which turns a.b.mp4 into a.b-2.mp4, and at the very end when there is no extension.
    void availablePaths()
    {
        QTemporaryDir folder;
        const QString f = folder.path();
        // Opening for writing creates an empty file, which is enough to make a name count as
        // taken.
        const auto touch = [&](const QString &name) {
            QFile file(QDir(f).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        QCOMPARE(ExperimentalInterpolationService::availablePath(f, "Clip-60fps.mp4"), f + "/Clip-60fps.mp4");
        touch("Clip-60fps.mp4");
        QCOMPARE(ExperimentalInterpolationService::availablePath(f, "Clip-60fps.mp4"),
                 f + "/Clip-60fps-2.mp4");
        touch("Clip-60fps-2.mp4");
        QCOMPARE(ExperimentalInterpolationService::availablePath(f, "Clip-60fps.mp4"),
                 f + "/Clip-60fps-3.mp4");
        touch("a.b.mp4");
        QCOMPARE(ExperimentalInterpolationService::availablePath(f, "a.b.mp4"), f + "/a.b-2.mp4");
        touch("noext");
        QCOMPARE(ExperimentalInterpolationService::availablePath(f, "noext"), f + "/noext-2");
    }

    void interpolatesWithRealFfmpeg()
    {
        const QString temp = newTempDir();
        ExperimentalInterpolationService service(bundledToolFinder(), temp);
        std::vector<Report> reports;
        // Keeps the reports in the order they arrive; the checks below depend on that order.
        const auto progress = [&](std::optional<double> f, const QString &s) { reports.push_back({f, s}); };
        const auto first = await(service.interpolate(1s, progress, m_clip, "Clip", 60));
        QVERIFY2(first.value, qPrintable(first.errorText()));
        const QString output = first.value->outputPath;
        QCOMPARE(output, temp + "/TarnPlayer/interpolated/Clip-60fps.mp4");
        const QString streams = test::probeStreams(output);
        // The probed fields are codec, type, width, height and frame rate as a fraction, so 60/1
        // shows that the target rate reached the file.
        QVERIFY2(streams.contains("h264|video|160|90|60/1"), qPrintable(streams));
        QVERIFY2(streams.contains("aac|audio"), qPrintable(streams));

        // Neither AMF nor NVENC exists here: both fall back with indeterminate progress.
        QVERIFY(!reports.empty());
        QCOMPARE(reports[0].fraction, std::optional<double>());
        QCOMPARE(reports[0].status, QStringLiteral("AMD AMF 不可用，尝试 NVIDIA NVENC..."));
        QCOMPARE(reports[1].fraction, std::optional<double>());
        QCOMPARE(reports[1].status, QStringLiteral("NVENC 不可用，回退软件编码..."));
        bool sawWork = false;
        // The two fallback notices come first and the completion report last, so the loop covers
        // only what lies between: with five reports, indexes 2 and 3. Writing i + 1 < size()
        // avoids size() - 1, which would wrap to a huge unsigned number on an empty vector.
        // sawWork catches the case where the loop had nothing to check.
        for (std::size_t i = 2; i + 1 < reports.size(); ++i) {
            QCOMPARE(reports[i].status, QStringLiteral("正在生成实验性插帧文件"));
            QVERIFY(reports[i].fraction && *reports[i].fraction >= 0 && *reports[i].fraction <= 1);
            sawWork = true;
        }
        QVERIFY(sawWork);
        QCOMPARE(reports.back().fraction, std::optional<double>(1.0));
        QCOMPARE(reports.back().status, QStringLiteral("插帧处理完成"));

        // A second run while the first output exists gets the next free name.
        const auto second = await(service.interpolate(1s, {}, m_clip, "Clip", 60));
        // This run was given {} as its progress callback, so the job must also finish when nobody
        // listens.
        QVERIFY2(second.value, qPrintable(second.errorText()));
        QCOMPARE(second.value->outputPath, temp + "/TarnPlayer/interpolated/Clip-60fps-2.mp4");
        service.deleteOutput(output);
        service.deleteOutput(second.value->outputPath);
        QVERIFY(!QFileInfo::exists(output));
        QVERIFY(!QFileInfo::exists(second.value->outputPath));
        QVERIFY(QFileInfo(service.outputFolder()).isDir()); // kept between jobs
    }

    // H.264 in 4:2:0 cannot take odd sizes: the output loses the odd row and column.
    void oddSizedSourceInterpolates()
    {
        const QString odd = QDir(m_dir.path()).filePath("odd.mp4");
        QVERIFY(test::makeOddSizedClip(odd));
        ExperimentalInterpolationService service(bundledToolFinder(), newTempDir());
        const auto outcome = await(service.interpolate(1s, {}, odd, "Odd", 30));
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // The even size 160x90 shows the crop at work, and 30/1 shows that it does not disturb the
        // target rate.
        QVERIFY2(test::probeStreams(outcome.value->outputPath).contains("h264|video|160|90|30/1"),
                 qPrintable(test::probeStreams(outcome.value->outputPath)));
        service.deleteOutput(outcome.value->outputPath);
    }

    void namesAndFilterFollowTheTarget_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fps");
        QTest::newRow("144") << 144.0 << "My_Clip-144fps.mp4"
                             << "fps=144.000:";
        // The file name takes only the whole part, 59, where rounding would give 60, while the
        // filter keeps the exact rate as 59.940.
        QTest::newRow("59.94 cuts the decimals") << 59.94 << "My_Clip-59fps.mp4"
                                                 << "fps=59.940:";
    }
    void namesAndFilterFollowTheTarget()
    {
        QFETCH(double, target);
        QFETCH(QString, name);
        QFETCH(QString, fps);
        // Succeeds for any encoder, so the first attempt is also the last. It reports 500000
        // microseconds done, which is 0.5 of the one second passed as the duration.
        const QString fake = fakeFfmpeg("*) : > \"$out\"; echo 'out_time_us=500000'; echo 'progress=end' ;;");
        ExperimentalInterpolationService service(ffmpegAt(fake), newTempDir());
        std::vector<Report> reports;
        const auto outcome = await(service.interpolate(
            1s,
            [&](std::optional<double> f, const QString &s) {
                reports.push_back({f, s});
            },
            m_clip, "My/Clip", target));
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // The title is "My/Clip": its slash must become an underscore, or the output would land in
        // a subfolder named My.
        QCOMPARE(QFileInfo(outcome.value->outputPath).fileName(), name);
        QCOMPARE(calls(fake).size(), 1);
        QVERIFY(calls(fake)[0].contains(fps));
        // Exactly two reports, 0.5 from the script's time line and 1.0 on completion; a successful
        // first attempt sends no fallback notice.
        QCOMPARE(reports.size(), std::size_t(2));
        QCOMPARE(reports[0].fraction, std::optional<double>(0.5));
        QCOMPARE(reports[0].status, QStringLiteral("正在生成实验性插帧文件"));
        QCOMPARE(reports[1].fraction, std::optional<double>(1.0));
        QCOMPARE(reports[1].status, QStringLiteral("插帧处理完成"));
    }

    void encoderFallback_data()
    {
        // Shell case branches chosen by encoder name. They can use $out for the output path, $enc
        // for the encoder and $src for the source path, which encoderFallback sets.
        QTest::addColumn<QByteArray>("cases");
        QTest::addColumn<QString>("expectedError"); // empty: success
        QTest::addColumn<int>("runs");
        QTest::addColumn<QStringList>("statuses");
        const QString toNvenc = "AMD AMF 不可用，尝试 NVIDIA NVENC...";
        const QString toX264 = "NVENC 不可用，回退软件编码...";
        // The first attempt leaves a partial file behind. The second exits with 9 and no message
        // if it still finds that file, which would count as a real failure and end the job after
        // two runs; reaching three runs therefore proves the file was removed between attempts.
        QTest::newRow("amf error mentions encoder, partial file left")
            << QByteArray("h264_amf) : > \"$out\"; echo 'Error while opening encoder for output stream #0:0' "
                          ">&2; exit 1 ;;\n"
                          "h264_nvenc) [ -e \"$out\" ] && exit 9; echo 'Error while opening encoder for "
                          "output stream #0:0' >&2; exit 1 ;;\n"
                          "libx264) : > \"$out\" ;;")
            << QString() << 3 << QStringList{toNvenc, toX264};
        // ffmpeg prints a metadata line named "encoder" for many inputs. That word alone must not
        // start a fallback, and the error shown is the "Invalid argument" line, not the metadata
        // before it.
        QTest::newRow("real failure stops at once")
            << QByteArray(
                   "h264_amf) echo 'major_brand     : isom' >&2; echo 'encoder         : Lavf59.27.100' >&2; "
                   "echo 'Invalid argument' >&2; exit 1 ;;")
            << QStringLiteral("ProcessException: Invalid argument\n  Command: %1 ") << 1 << QStringList{};
        // With nothing on stderr there is no sign of an encoder problem, so no other encoder is
        // tried and a general message fills the gap.
        QTest::newRow("silent failure")
            << QByteArray("h264_amf) exit 1 ;;")
            << QStringLiteral("ProcessException: FFmpeg 执行失败\n  Command: %1 ") << 1 << QStringList{};
        // Every attempt blames its encoder, so all three run and the error quotes the last one,
        // libx264. Each also leaves a file, which must be gone at the end.
        QTest::newRow("no usable encoder")
            << QByteArray("*) : > \"$out\"; echo \"Unknown encoder '$enc'\" >&2; exit 1 ;;")
            << QStringLiteral("Bad state: FFmpeg 未能生成插帧文件：Unknown encoder 'libx264'") << 3
            << QStringList{toNvenc, toX264};
        // The source's folder is echoed by ffmpeg; "camfield" holds "amf", and "nvenc cuda" two more words.
        QTest::newRow("same real failure from a folder named like an encoder")
            << QByteArray("h264_amf) echo \"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '$src':\" >&2; "
                          "echo \"$src: Invalid data found when processing input\" >&2; exit 1 ;;")
            << QStringLiteral(
                   "ProcessException: %2: Invalid data found when processing input\n  Command: %1 ")
            << 1 << QStringList{};
        // The exit code is 0 and the output exists, so only stderr tells of the failure. It is
        // reported as a full disk, and no second encoder is tried.
        QTest::newRow("a write failure after exit 0 is no success")
            << QByteArray("*) : > \"$out\"; echo '[mp4 @ 0x5] Error writing trailer of x.mp4: No space left "
                          "on device' >&2 ;;")
            << QStringLiteral("磁盘空间不足") << 1 << QStringList{};
    }
    void encoderFallback()
    {
        QFETCH(QByteArray, cases);
        QFETCH(QString, expectedError);
        QFETCH(int, runs);
        QFETCH(QStringList, statuses);
        // The same failures give the same verdict whatever folder the source lies in.
        for (const QString &folderName : {QStringLiteral("a"), QStringLiteral("camfield/nvenc cuda")}) {
            const QString source = QDir(m_dir.path()).filePath(folderName + "/clip.mp4");
            QDir().mkpath(QFileInfo(source).path());
            // QFile::copy does not overwrite, so for later rows the copy made by the first row
            // stays in use; it is the same clip.
            QFile::copy(m_clip, source);
            // The text lands inside the script's own case statement. The first branch matches
            // everything, sets src, and closes that case early; a second case on $enc is then
            // opened for the row's branches, and the script's own esac ends it.
            const QString fake =
                fakeFfmpeg("*) src=\"" + source.toUtf8() + "\" ;; esac\ncase \"$enc\" in\n" + cases);
            ExperimentalInterpolationService service(ffmpegAt(fake), newTempDir());
            QStringList seen;
            const auto outcome = await(service.interpolate(
                1s,
                [&](std::optional<double> f, const QString &s) {
                    // Only fallback notices come without a fraction, so this leaves out work and
                    // completion reports.
                    if (!f)
                        seen << s;
                },
                source, "Clip", 60));
            QCOMPARE(calls(fake).size(), runs);
            QCOMPARE(seen, statuses);
            if (expectedError.isEmpty()) {
                QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
                // Index 2 exists because the run count was compared above, and the one row that
                // expects success makes three runs.
                QVERIFY(calls(fake)[2].contains("-c:v libx264"));
            } else {
                QCOMPARE(outcome.errorText(),
                         QString(expectedError).replace("%1", fake).replace("%2", source));
                // No partial file is left behind.
                QVERIFY(QDir(service.outputFolder()).isEmpty());
            }
        }
    }

    void refusedBeforeAnythingChanges_data()
    {
        QTest::addColumn<bool>("withFfmpeg");
        QTest::addColumn<qint64>("durationUs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no ffmpeg") << false << qint64(1000000)
                                   << "Bad state: 缺少 FFmpeg，无法生成实验性插帧文件";
        // A duration of zero stands for a stream of unknown length, which gives progress nothing
        // to be measured against.
        QTest::newRow("live stream") << true << qint64(0)
                                     << "Bad state: 无法获取媒体时长，不能进行实验性插帧预处理";
    }
    void refusedBeforeAnythingChanges()
    {
        QFETCH(bool, withFfmpeg);
        QFETCH(qint64, durationUs);
        QFETCH(QString, expected);
        const QString fake = fakeFfmpeg("");
        // An empty path makes the finder report no ffmpeg. The script exists in both rows, but
        // only the live stream row hands it over.
        ExperimentalInterpolationService service(ffmpegAt(withFfmpeg ? fake : QString()), newTempDir());
        const auto outcome =
            await(service.interpolate(std::chrono::microseconds(durationUs), {}, m_clip, "Clip", 60));
        QCOMPARE(outcome.errorText(), expected);
        // For the live stream row this shows that the duration is checked before ffmpeg is
        // started, even though it was available.
        QVERIFY(calls(fake).isEmpty());
        QVERIFY(!QFileInfo::exists(service.outputFolder()));
    }
};

// Runs under QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestInterpolationService)
#include "tst_experimental_interpolation_service.moc"
