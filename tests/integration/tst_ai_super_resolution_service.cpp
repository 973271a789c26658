// The AI upscaling job with real ffmpeg on a generated clip. The upscaler is a script written here
// (it doubles the frames with ffmpeg and prints "[done/total]"); failing encoders and upscalers
// are scripts too. ffmpeg itself is wrapped by a script that logs each command line and can
// replace an encoder attempt by a scripted failure.

#include "core/ai_super_resolution_service.h"
#include "core/process_runner.h"
#include "offline_job_fixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

using namespace tarn;
using namespace std::chrono_literals;
using test::await;
using test::Report;

// Runs the service against tools chosen per test: a ToolFinder hands it script paths, and the logs
// of those scripts show afterwards what was started and with which arguments. The clip and the
// temp folder are made once and shared, while scripts and services are created anew in the tests
// that run a job.
class TestAiSuperResolutionService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    // The service creates its job folders in here, apart from the clip and the scripts, so
    // leftovers are easy to find.
    QString m_temp;
    // Numbers the scripts so that each gets a name of its own; data rows share one m_dir, and
    // their call logs must not mix.
    int m_scripts = 0;

    // The body is shell code that decides what the upscaler prints and how it exits.
    QString upscaler(const QByteArray &body)
    {
        return test::writeUpscalerStandIn(
            QDir(m_dir.path()).filePath(QStringLiteral("upscaler-%1").arg(++m_scripts)), body);
    }
    QString goodUpscaler() { return upscaler(test::doublingUpscalerBody()); }
    // encoderCases holds branches of a shell case on the encoder name, such as "h264_amf) exit 1
    // ;;". With no branches, every encoder attempt goes to the real ffmpeg.
    QString ffmpeg(const QByteArray &encoderCases = {})
    {
        return test::writeFfmpegStandIn(m_dir.path(), QStringLiteral("ffmpeg-wrap-%1").arg(++m_scripts),
                                        encoderCases, true);
    }
    static QStringList ffmpegLog(const QString &wrapper) { return test::standInCalls(wrapper); }
    static QStringList upscalerLog(const QString &upscalerPath) { return test::upscalerCalls(upscalerPath); }
    // An empty path makes the tool count as not installed, which the refusal test relies on.
    static ToolFinder tools(const QString &ffmpegPath, const QString &upscalerPath)
    {
        return test::toolsAt({{"ffmpeg.exe", ffmpegPath}, {"realesrgan-ncnn-vulkan.exe", upscalerPath}});
    }

    QStringList jobFolders() const { return test::entriesWithPrefix(m_temp, "tarn-superres-"); }

private slots:
    // Qt Test runs this once before the data functions, so their rows may already use m_clip. If a
    // check fails here, no test runs.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = QDir(m_dir.path()).filePath("clip.mp4");
        QVERIFY(test::makeClip(m_clip, test::offlineJobClip(2)));
        m_temp = QDir(m_dir.path()).filePath("temp");
        QVERIFY(QDir().mkpath(m_temp));
    }

    // Runs after every test and every data row. A successful test therefore has to call
    // deleteOutput itself, while for failed and cancelled jobs this proves that the service
    // removed its folder on its own. A folder left behind by one test also fails the ones after
    // it.
    void cleanup() { QVERIFY2(jobFolders().isEmpty(), qPrintable(jobFolders().join(", "))); }

    // Compares the argument lists alone; no process is started and the paths need not exist.
    void commandLines()
    {
        // Passthrough writes one picture per decoded frame, with none doubled or dropped. The
        // numbering from 0 and the %08d.jpg pattern have to match what the encoding step reads
        // back below.
        QCOMPARE(AiSuperResolutionService::extractionArguments("in.mp4", "/j/frames"),
                 QStringList({"-y",          "-hide_banner",
                              "-nostdin",    "-i",
                              "in.mp4",      "-map",
                              "0:v:0",       "-fps_mode",
                              "passthrough", "-qscale:v",
                              "1",           "-qmin",
                              "1",           "-qmax",
                              "1",           "-start_number",
                              "0",           "/j/frames/%08d.jpg",
                              "-progress",   "pipe:1",
                              "-nostats"}));
        // The letters and the thread counts are ones parseUpscalerOptions accepts: -j 2:4:4 has
        // three parts, each within 1 to 64.
        QCOMPARE(AiSuperResolutionService::upscaleArguments("/j/frames", "/j/upscaled", "/opt/t/models"),
                 QStringList({"-i", "/j/frames", "-o", "/j/upscaled", "-s", "2", "-m", "/opt/t/models", "-n",
                              "realesr-animevideov3", "-f", "jpg", "-j", "2:4:4", "-v"}));
        const auto &attempts = AiSuperResolutionService::encoderAttempts();
        // 24000/1001 is 23.976023..., passed with six decimals as 23.976024. Input 0 is the
        // upscaled pictures and gives the video; input 1 is the source and gives the audio, where
        // the "?" in "1:a?" lets a source without sound pass. The timeout stands before the second
        // -i because ffmpeg applies an option to the input that follows it; it is in microseconds,
        // so 20 seconds. The crop rounds each side down to an even number, 321 to 320, as yuv420p
        // needs.
        QCOMPARE(AiSuperResolutionService::encodeArguments(24000.0 / 1001.0, "/j/upscaled", "http://h/v.mp4",
                                                           attempts[0], "/j/Clip-ai-2x.mp4"),
                 QStringList({"-y",
                              "-hide_banner",
                              "-nostdin",
                              "-framerate",
                              "23.976024",
                              "-start_number",
                              "0",
                              "-i",
                              "/j/upscaled/%08d.jpg",
                              "-rw_timeout",
                              "20000000",
                              "-i",
                              "http://h/v.mp4",
                              "-map",
                              "0:v:0",
                              "-map",
                              "1:a?",
                              "-vf",
                              "crop=trunc(iw/2)*2:trunc(ih/2)*2",
                              "-c:v",
                              "h264_amf"}) +
                     test::amfArguments() +
                     QStringList({"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags",
                                  "+faststart", "-progress", "pipe:1", "-nostats", "/j/Clip-ai-2x.mp4"}));
    }

    void upscalerProgress_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("fraction"); // -1: no progress in the line
        QTest::addColumn<QString>("status");
        QTest::newRow("counted") << "[3/12]" << 0.25 << "Real-ESRGAN 3/12";
        // Leading zeros and the text around the brackets are dropped: 007 of 100 gives 0.07 and
        // "7/100".
        QTest::newRow("counted with text") << "frame [007/100] done" << 0.07 << "Real-ESRGAN 7/100";
        // A count with total 0 cannot be divided, so the percentage later in the same line is
        // used: 45.6 gives 0.456 and is shown as 46%.
        QTest::newRow("zero total falls to percent") << "[0/0] 45.6%" << 0.456 << "Real-ESRGAN 46%";
        // 12.5 lies exactly between two whole numbers; rounding to even would give 12, and 13 is
        // expected.
        QTest::newRow("percent rounds half up") << "12.50%" << 0.125 << "Real-ESRGAN 13%";
        QTest::newRow("percent rounds down") << "12.4%" << 0.124 << "Real-ESRGAN 12%";
        QTest::newRow("percent with blank") << "99 %" << 0.99 << "Real-ESRGAN 99%";
        // The clamp applies to the fraction alone; the status still shows the number as printed.
        QTest::newRow("percent over 100 is clamped") << "150%" << 1.0 << "Real-ESRGAN 150%";
        QTest::newRow("not a number") << "1.2.3%" << -1.0 << "";
        QTest::newRow("plain text") << "vkCreateInstance failed" << -1.0 << "";
    }
    void upscalerProgress()
    {
        QFETCH(QString, line);
        QFETCH(double, fraction);
        QFETCH(QString, status);
        const auto progress = AiSuperResolutionService::parseUpscalerProgress(line);
        // A negative fraction marks rows that must give no result, so the function returns before
        // the dereference below.
        if (fraction < 0) {
            QVERIFY(!progress);
            return;
        }
        QVERIFY(progress);
        // qFuzzyCompare is relative and unsuitable for comparing with 0; the rows that get here
        // expect values above 0.
        QVERIFY(qFuzzyCompare(progress->first, fraction));
        QCOMPARE(progress->second, status);
    }

    // The full run with a working upscaler: checks the output file, the progress reports, the
    // calls the tools received, and the deletion.
    void upscalesThroughAllThreeStages()
    {
        const QString up = goodUpscaler();
        const QString ff = ffmpeg();
        AiSuperResolutionService service(tools(ff, up), m_temp);
        std::vector<Report> reports;
        // The title has outer blanks and a slash, which must become "Clip 1_2" in the file name.
        // The frame rate is NaN, for which the encoder call below must show 30.
        const auto outcome = await(service.enhance(
            2s,
            [&](std::optional<double> f, const QString &s) {
                reports.push_back({f, s});
            },
            m_clip, " Clip 1/2 ", std::numeric_limits<double>::quiet_NaN()));
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        const QString output = outcome.value->outputPath;

        // The output: twice the size, with the source's audio, alone in its job folder.
        QCOMPARE(QFileInfo(output).fileName(), QStringLiteral("Clip 1_2-ai-2x.mp4"));
        const QDir job = QFileInfo(output).dir();
        QVERIFY(job.dirName().startsWith("tarn-superres-"));
        QCOMPARE(QFileInfo(job.absolutePath()).absolutePath(), QDir(m_temp).absolutePath());
        // The output being the sole entry shows that the extracted and the upscaled pictures were
        // deleted once the job was done.
        QCOMPARE(job.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QFileInfo(output).fileName()}));
        const QString streams = test::probeStreams(output);
        QVERIFY2(streams.contains("h264|video|320|180"), qPrintable(streams));
        QVERIFY2(streams.contains("aac|audio"), qPrintable(streams));

        // Progress: monotonic, each stage in its own range, ending at 1.0.
        QVERIFY(!reports.empty());
        QCOMPARE(reports.front().fraction, std::optional<double>(0.0));
        QCOMPARE(reports.front().status, QStringLiteral("正在提取视频帧..."));
        double last = 0;
        QStringList statuses;
        for (const Report &r : reports) {
            QVERIFY(r.fraction);
            // The small tolerance allows for rounding when the stage fractions are scaled into
            // their ranges.
            QVERIFY2(*r.fraction >= last - 1e-9, qPrintable(r.status));
            last = *r.fraction;
            // The stage is told from the status text. Neighbouring stages share their border
            // values, 0.3 and 0.75, so the comparisons include them. What matches neither text
            // counts as encoding, which puts the encoder fallback notices at 0.75 or above.
            if (r.status == "正在提取视频帧...")
                QVERIFY(*r.fraction <= 0.3);
            else if (r.status.startsWith("Real-ESRGAN "))
                QVERIFY(*r.fraction >= 0.3 && *r.fraction <= 0.75);
            else
                QVERIFY(*r.fraction >= 0.75);
            // Repeats in a row are collapsed, so the list holds the changes of status.
            if (statuses.isEmpty() || statuses.last() != r.status)
                statuses << r.status;
        }
        QCOMPARE(reports.back().fraction, std::optional<double>(1.0));
        QCOMPARE(reports.back().status, QStringLiteral("AI 超分处理完成"));
        QVERIFY(statuses.contains("Real-ESRGAN 正在执行 2x AI 修复..."));
        // The script's last "[done/total]" line must reach the caller as a status.
        QVERIFY(statuses.contains("Real-ESRGAN 20/20"));
        // This ffmpeg has neither AMF nor NVENC: both fall back, each at the start of encoding.
        const auto amf = std::find_if(reports.begin(), reports.end(), [](const Report &r) {
            return r.status == "AMD AMF 不可用，尝试 NVIDIA NVENC...";
        });
        QVERIFY(amf != reports.end());
        // Exactly 0.75 means that no encoding progress had been reported before the first encoder
        // was given up.
        QCOMPARE(amf->fraction, std::optional<double>(0.75));
        QVERIFY(statuses.contains("NVENC 不可用，回退软件编码..."));

        // The upscaler ran in its own folder with its models folder; encoding used 30 fps.
        const QStringList upCalls = upscalerLog(up);
        QCOMPARE(upCalls.size(), 1);
        const QString upFolder = QFileInfo(up).absolutePath();
        // A log entry is the working folder, a "|" and the arguments. Comparing with the script's
        // own folder checks both the directory it was started in and the models path.
        QVERIFY2(upCalls[0].startsWith(upFolder + "|-i " + job.absolutePath() + "/frames -o " +
                                       job.absolutePath() + "/upscaled -s 2 -m " + upFolder +
                                       "/models -n realesr-animevideov3 -f jpg -j 2:4:4 -v"),
                 qPrintable(upCalls[0]));
        // Extraction, three encoder attempts, and a look at the finished file.
        const QStringList ffCalls = ffmpegLog(ff);
        // Checked before the entries are indexed: 0 is the extraction, 1 to 3 are the encoder
        // attempts and 4 is the look at the result.
        QCOMPARE(ffCalls.size(), 5);
        QVERIFY(ffCalls[1].contains("-framerate 30.000000") && ffCalls[1].contains("-c:v h264_amf"));
        QVERIFY(ffCalls[2].contains("-c:v h264_nvenc"));
        QVERIFY(ffCalls[3].contains("-c:v libx264"));

        // Deleting the output takes its whole job folder along. The calls with no path and with an
        // empty path below have to return without doing harm, since a caller may have no output to
        // delete.
        service.deleteOutput(output);
        QVERIFY(!QFileInfo::exists(output));
        QVERIFY(!QFileInfo::exists(job.absolutePath()));
        service.deleteOutput(std::nullopt);
        service.deleteOutput(QString());
    }

    // The expected run count tells how far the job got: 5 is extraction, three attempts and the
    // final look; 2 is extraction and one failed attempt; 4 is extraction and three failed
    // attempts. "%1" in an error text is replaced by the path of the ffmpeg script.
    void encoderFallback_data()
    {
        QTest::addColumn<QByteArray>("cases");
        QTest::addColumn<QString>("expectedError"); // empty: success
        QTest::addColumn<int>("ffmpegRuns");
        // The branch creates the output file before failing with a driver message. That message
        // has to lead on to NVENC, and the file must be gone by then.
        QTest::newRow("amf runtime missing, leaving a partial file")
            << QByteArray("h264_amf) : > \"$out\"; echo '[h264_amf @ 0x1] DLL amfrt64.dll failed to open' "
                          ">&2; exit 1 ;;")
            << QString() << 5;
        // The encoder line is part of the header ffmpeg prints once an output is set up, so this
        // error is not about a missing encoder and trying the next one is wrong.
        QTest::newRow("real failure of the first encoder stops the job")
            << QByteArray("h264_amf) echo '  encoder         : Lavf59.27.100' >&2; "
                          "echo 'Invalid argument' >&2; exit 1 ;;")
            << QStringLiteral("ProcessException: Invalid argument\n  Command: %1 ") << 2;
        // A full disk gets its own message instead of the process error, and no further encoder is
        // tried.
        QTest::newRow("a full disk is no encoder problem")
            << QByteArray("h264_amf) echo '  encoder         : Lavf59.27.100' >&2; "
                          "echo 'Conversion failed: No space left on device' >&2; exit 1 ;;")
            << QStringLiteral("磁盘空间不足") << 2;
        // The exit code alone must not count as success: the error on stderr decides, and the
        // final look at the file is not reached.
        QTest::newRow("a write failure after exit 0 is no success")
            << QByteArray("h264_amf) : > \"$out\"; echo '[mp4 @ 0x5] Error writing trailer of x.mp4: No "
                          "space left on device' >&2; exit 0 ;;")
            << QStringLiteral("磁盘空间不足") << 2;
        // With nothing on stderr there is no sign of a missing encoder, so the job stops here too
        // and uses its generic text.
        QTest::newRow("real failure without error lines")
            << QByteArray("h264_amf) exit 1 ;;")
            << QStringLiteral("ProcessException: AI 超分编码失败\n  Command: %1 ") << 2;
        // The reported reason comes from the last attempt, hence libx264 in the expected text.
        QTest::newRow("no encoder at all")
            << QByteArray("h264_amf|h264_nvenc|libx264) echo \"Unknown encoder '$enc'\" >&2; exit 1 ;;")
            << QStringLiteral("Bad state: FFmpeg 未能生成 AI 超分视频：Unknown encoder 'libx264'") << 4;
    }
    void encoderFallback()
    {
        QFETCH(QByteArray, cases);
        QFETCH(QString, expectedError);
        QFETCH(int, ffmpegRuns);
        const QString ff = ffmpeg(cases);
        AiSuperResolutionService service(tools(ff, goodUpscaler()), m_temp);
        // An empty progress callback is passed, so the service has to cope with having nobody to
        // report to.
        const auto outcome = await(service.enhance(2s, {}, m_clip, "Clip", 10.0));
        const QStringList calls = ffmpegLog(ff);
        QCOMPARE(calls.size(), ffmpegRuns);
        if (expectedError.isEmpty()) {
            QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
            // The partial file of the failed attempt was gone before the next one.
            QVERIFY(calls[2].endsWith("partial=no"));
            service.deleteOutput(outcome.value->outputPath);
        } else {
            // The full text is compared. The path is filled in just where the row has a marker,
            // because arg prints a warning when there is none.
            QCOMPARE(outcome.errorText(),
                     expectedError.contains("%1") ? expectedError.arg(ff) : expectedError);
        }
    }

    // The script paths are not known while the rows are built, so %1 stands for ffmpeg and %2 for
    // the upscaler until the test fills them in.
    void toolFailures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("upscalerBody"); // empty: the good one
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("extraction fails")
            << "/nonexistent/clip.mp4" << QByteArray()
            << "ProcessException: /nonexistent/clip.mp4: No such file or directory\n"
               "  Command: %1 -y -hide_banner -nostdin -i /nonexistent/clip.mp4 -map 0:v:0";
        // The blank line after the message must be skipped: the error is the last line with text
        // on stderr, and the progress on stdout plays no part.
        QTest::newRow("upscaler fails with a message")
            << m_clip
            << QByteArray("echo '[0/20]'; echo 'vkCreateInstance failed' >&2; echo ' ' >&2; exit 1\n")
            << "ProcessException: vkCreateInstance failed\n  Command: %2 ";
        QTest::newRow("upscaler fails silently")
            << m_clip << QByteArray("exit 3\n") << "ProcessException: Real-ESRGAN 执行失败\n  Command: %2 ";
    }
    void toolFailures()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, upscalerBody);
        QFETCH(QString, expectedStart);
        const QString up = upscalerBody.isEmpty() ? goodUpscaler() : upscaler(upscalerBody);
        const QString ff = ffmpeg();
        AiSuperResolutionService service(tools(ff, up), m_temp);
        const auto outcome = await(service.enhance(2s, {}, source, "Clip", 10.0));
        QVERIFY(outcome.failedWith<ProcessException>());
        // replace is used because arg gives its first value to the lowest marker present, so a row
        // holding just %2 would get the ffmpeg path.
        const QString expected = QString(expectedStart).replace("%1", ff).replace("%2", up);
        QVERIFY2(outcome.errorText().startsWith(expected), qPrintable(outcome.errorText()));
        // A row ending in a blank states the whole message, so nothing may follow the program
        // path. The extraction row stops in the middle of the arguments, as the rest contains the
        // job folder's path.
        if (expected.endsWith(' '))
            QCOMPARE(outcome.errorText(), expected);
        QVERIFY(!service.isRunning());
    }

    // Either missing tool gives the same message, and a duration of 0 stands for a live stream or
    // an unknown length.
    void refusedBeforeAnythingStarts_data()
    {
        QTest::addColumn<bool>("withFfmpeg");
        QTest::addColumn<bool>("withUpscaler");
        QTest::addColumn<qint64>("durationUs");
        QTest::addColumn<QString>("expected");
        const QString missing = "Bad state: 缺少 AI 超分组件，请重新生成便携版";
        QTest::newRow("no ffmpeg") << false << true << qint64(2000000) << missing;
        QTest::newRow("no upscaler") << true << false << qint64(2000000) << missing;
        QTest::newRow("live stream") << true << true << qint64(0)
                                     << "Bad state: 直播流或未知时长媒体暂不支持 AI 超分预处理";
    }
    void refusedBeforeAnythingStarts()
    {
        QFETCH(bool, withFfmpeg);
        QFETCH(bool, withUpscaler);
        QFETCH(qint64, durationUs);
        QFETCH(QString, expected);
        const QString up = goodUpscaler();
        const QString ff = ffmpeg();
        // Both scripts are written even when one is withheld from the service, so the log of
        // ffmpeg can be read in every row.
        AiSuperResolutionService service(tools(withFfmpeg ? ff : QString(), withUpscaler ? up : QString()),
                                         m_temp);
        bool reported = false;
        const auto outcome = await(service.enhance(
            std::chrono::microseconds(durationUs), [&](auto, const auto &) { reported = true; }, m_clip,
            "Clip", 24.0));
        QCOMPARE(outcome.errorText(), expected);
        QVERIFY(!reported);
        QVERIFY(ffmpegLog(ff).isEmpty());
    }

    // Cancels from inside the progress callback, at the status that announces upscaling.
    // Extraction is over by then and the upscaler has not been launched, so its empty log proves
    // that the cancel was noticed in between.
    void cancelBetweenToolsStartsNoFurtherTool()
    {
        const QString up = goodUpscaler();
        AiSuperResolutionService service(tools(ffmpeg(), up), m_temp);
        const auto outcome = await(service.enhance(
            2s,
            [&](std::optional<double>, const QString &status) {
                if (status == "Real-ESRGAN 正在执行 2x AI 修复...")
                    service.cancel();
            },
            m_clip, "Clip", 10.0));
        QVERIFY(outcome.failedWith<AiSuperResolutionCancelledException>());
        QVERIFY(upscalerLog(up).isEmpty());
    }

    // H.264 in yuv420p needs even sides, so an odd source could fail in the encoder. Just the
    // final size is checked, not which stage brings it to 320x180.
    void oddSizedSourceUpscales()
    {
        const QString odd = QDir(m_dir.path()).filePath("odd.mp4");
        QVERIFY(test::makeOddSizedClip(odd));
        AiSuperResolutionService service(tools(ffmpeg(), goodUpscaler()), m_temp);
        const auto outcome = await(service.enhance(1s, {}, odd, "Odd", 10.0));
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QVERIFY2(test::probeStreams(outcome.value->outputPath).contains("h264|video|320|180"),
                 qPrintable(test::probeStreams(outcome.value->outputPath)));
        service.deleteOutput(outcome.value->outputPath);
    }
};

QTEST_GUILESS_MAIN(TestAiSuperResolutionService)
#include "tst_ai_super_resolution_service.moc"
