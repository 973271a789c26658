// Seek previews and the offline enhancements as the screen state drives them: a fake engine and a
// hand-driven clock, real ffmpeg on a generated clip, and an upscaler script written here that
// doubles the frames with ffmpeg and prints "[done/total]". The ffmpeg the services find beside
// the (fake) executable is a wrapper that logs each command line and, when a flag file is present,
// fails the AI encoding or stalls the interpolation so that it can be cancelled.

#include "clips.h"
#include "core/enhancement_settings.h"
#include "core/thumbnail_service.h"
#include "engine_settings.h"
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "offline_tools_support.h"
#include "screen_settle.h"
#include "screens/offline_job_controller.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/realtime_interpolation_controller.h"
#include "screens/seek_preview_controller.h"
#include "screens/shader_super_resolution_controller.h"
#include "screens/sources_controller.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

namespace {

// Both paths are set in initTestCase. Two seconds at 10 fps make 20 frames, which is the total in
// the expected "Real-ESRGAN 20/20" and "1/20" lines.
QString g_clip;  // 160x90, 2 s, 10 fps, with sound
QString g_clip2; // another source for the stale-result checks

// A file that cannot be opened gives an empty list, so a log no command has written to yet reads
// as zero runs.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

/// "codec_type,width,height" of each stream, one per line.
QString probe(const QString &file)
{
    QProcess ffprobe;
    // The output options drop section names and keys, so each stream becomes values joined by "|",
    // such as "video|160|90|60/1". The tests look for those fragments. If ffprobe does not run,
    // the result is empty and the checks fail.
    ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,width,height,r_frame_rate",
                              "-of", "compact=p=0:nk=1", file});
    ffprobe.waitForFinished(60000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

enum class Upscaler { good, slow, failing };

// Everything one test needs, built anew in each test function, so no log, flag or job folder
// carries over. Members are destroyed in reverse order, so the state goes before the clock and
// platform it was given pointers to, and the temporary folder goes last.
struct Fixture
{
    QTemporaryDir dir;
    QString tools;
    QString temp;
    FakeClock clock;
    FakePlatform platform;
    // Not owned: the factory given to the state hands the engine over and keeps this pointer so
    // that tests can emit its signals and read its calls. It must not be used once the state is
    // gone.
    FakeEngine *engine = nullptr;
    std::unique_ptr<PlayerScreenState> state;
    QStringList statuses; // task card lines as they appeared, without repeats
    // Values seen while a job ran, without consecutive repeats; -1 stands for indeterminate
    // progress.
    QList<double> progress;

    Fixture()
    {
        tools = QDir(dir.path()).filePath("tools");
        temp = QDir(dir.path()).filePath("temp");
        QDir().mkpath(QDir(tools).filePath("models"));
        // The stand-in upscaler reads no model, but the service checks that one is installed.
        for (const char *model : {"realesr-animevideov3-x2.param", "realesr-animevideov3-x2.bin"}) {
            QFile file(QDir(tools).filePath(QStringLiteral("models/") + QLatin1String(model)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QDir().mkpath(temp);
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        // The wrapper appends its arguments as one line per run. With "fail-encode" present it
        // fails only for commands that have a -framerate argument, so frame extraction still
        // works. With "slow-interpolation" it reports half a second done and sleeps when a
        // minterpolate filter is requested. Otherwise it becomes the real ffmpeg. The flags are
        // looked up on each run, so a test can change them midway.
        writeScript(tools, "ffmpeg",
                    "echo \"$*\" >> '" + log().toUtf8() +
                        "'\n"
                        "if [ -e '" +
                        flag("fail-encode").toUtf8() +
                        "' ]; then\n"
                        "  for a in \"$@\"; do [ \"$a\" = -framerate ] && { echo 'Conversion failed!' >&2; "
                        "exit 1; }; done\n"
                        "fi\n"
                        "if [ -e '" +
                        flag("slow-interpolation").toUtf8() +
                        "' ]; then\n"
                        "  for a in \"$@\"; do case \"$a\" in minterpolate*)\n"
                        "    echo out_time_us=500000; echo progress=continue; exec sleep 60;; esac; done\n"
                        "fi\n"
                        "exec '" +
                        ffmpeg.toUtf8() + "' \"$@\"\n");
        setUpscaler(Upscaler::good);
        platform.exeDir = tools;
        platform.temp = temp;
        // The state creates its engine through this factory, so the raw pointer is taken just
        // before ownership is passed on.
        state = std::make_unique<PlayerScreenState>(
            [this] {
                auto e = std::make_unique<FakeEngine>();
                engine = e.get();
                return e;
            },
            &platform, &clock);
        state->initialize(std::nullopt);
        // Runs on each change of either controller and records what the task card would show.
        // Empty statuses are skipped, and a line is added only when it differs from the last one,
        // so a status that comes back after another is listed again.
        const auto follow = [this] {
            for (const QString &status :
                 {state->aiSuperResolution()->property("status").toString(),
                  state->experimentalInterpolation()->property("status").toString()}) {
                if (!status.isEmpty() && (statuses.isEmpty() || statuses.last() != status))
                    statuses << status;
            }
            // Progress is recorded only while a job runs; the value a controller reports when idle
            // would otherwise end up in the list as if it belonged to the job.
            const bool ai = state->aiSuperResolution()->property("running").toBool();
            if (!ai && !state->experimentalInterpolation()->property("running").toBool())
                return;
            const double p = ai ? state->aiSuperResolution()->progressForView()
                                : state->experimentalInterpolation()->progressForView();
            if (progress.isEmpty() || progress.last() != p)
                progress << p;
        };
        // The state is the context object, so both connections end with it.
        QObject::connect(state->aiSuperResolution(), &OfflineJobController::changed, state.get(), follow);
        QObject::connect(state->experimentalInterpolation(), &OfflineJobController::changed, state.get(),
                         follow);
    }

    QString log() const { return QDir(tools).filePath("ffmpeg.log"); }
    QString flag(const QString &name) const { return QDir(tools).filePath(name); }
    // The flag is the mere existence of the file; opening it for writing is enough to create it,
    // and its content is never read.
    void setFlag(const QString &name, bool on)
    {
        if (on)
            QFile(flag(name)).open(QIODevice::WriteOnly);
        else
            QFile::remove(flag(name));
    }

    // Rewrites the script in place, so the choice applies to upscaler runs started afterwards. The
    // scripts take the input folder from the second argument and the output folder from the
    // fourth.
    void setUpscaler(Upscaler kind)
    {
        QByteArray body;
        switch (kind) {
        case Upscaler::good:
            // Counts the input frames, scales them all in one ffmpeg run and only then prints
            // "[1/20]" to "[20/20]". A failed scaling exits with 1 before any progress line
            // appears.
            body = "in=\"$2\"; out=\"$4\"\n"
                   "total=$(ls \"$in\" | wc -l)\n"
                   "ffmpeg -nostdin -loglevel error -y -start_number 0 -i \"$in/%08d.jpg\" "
                   "-vf scale=iw*2:ih*2 -qscale:v 2 -start_number 0 \"$out/%08d.jpg\" || exit 1\n"
                   "i=0; while [ $i -lt $total ]; do i=$((i+1)); echo \"[$i/$total]\"; done\n";
            break;
        case Upscaler::slow:
            // Prints the first progress line so a test knows the job has reached the upscaler,
            // then sleeps far longer than the test waits. With exec the sleep replaces the shell,
            // so stopping the process leaves no child behind.
            body = "total=$(ls \"$2\" | wc -l)\necho \"[1/$total]\"\nexec sleep 60\n";
            break;
        case Upscaler::failing:
            // The text on the error stream is what the failure message is expected to quote.
            body = "echo 'vkCreateInstance failed -9' >&2\nexit 255\n";
            break;
        }
        // The upscaler runs in its own folder; "ffmpeg" there is the wrapper, which is fine.
        writeScript(tools, "realesrgan-ncnn-vulkan", "PATH=/usr/bin:/bin\n" + body);
    }

    void open(const QString &source, MediaKind kind = MediaKind::local)
    {
        // The title is the file name without its last suffix, so "clip.mp4" becomes "clip", the
        // stem the tests expect in output titles and names.
        QCoro::waitFor(state->openMedia(MediaEntry{QFileInfo(source).completeBaseName(), source, kind}));
    }
    /// Opens the clip and lets the engine report its duration and a position.
    void openClip(microseconds position = 1500ms)
    {
        // The duration has to be registered before opening, so that the engine can report it when
        // it settles. The position emitted last is where a job started next is expected to resume.
        engine->addMedia(g_clip, 2s);
        open(g_clip);
        engine->settle();
        Q_EMIT engine->positionChanged(position);
    }
    // Keeps the order of the calls. After one openClip the first entry is the opening of the
    // source, which is why tests look at mid(1) for what a job added. Seeks are included so that
    // an unexpected extra seek breaks the comparison.
    QStringList opensAndSeeks() const
    {
        QStringList list;
        for (const QString &call : engine->calls)
            if (call.startsWith("open ") || call.startsWith("seek "))
                list << call;
        return list;
    }
    QStringList jobFolders() const { return entriesWithPrefix(temp, "tarn-superres-"); }
    QString interpolatedFolder() const { return QDir(temp).filePath("TarnPlayer/interpolated"); }
    // Matches a plain substring of the logged command line, so the text passed must occur only in
    // the kind of run being counted, such as "thumb.png" or "minterpolate".
    QStringList ffmpegRuns(const QString &containing) const { return readLines(log()).filter(containing); }
};

// Gives the fully encoded form in which the engine's open calls are expected to name local files.
QString fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

// The clips are generated once and shared, while each test builds its own Fixture. Most tests
// toggle a controller, wait for its coroutine and then check the message, the engine's recorded
// calls and the files left on disk. Jobs meant to be interrupted are kept as a task and must be
// awaited before the fixture goes away.
class OfflineFlowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_clips;

private slots:
    void initTestCase()
    {
        QVERIFY(m_clips.isValid());
        g_clip = QDir(m_clips.path()).filePath("clip.mp4");
        g_clip2 = QDir(m_clips.path()).filePath("other.mp4");
        QVERIFY(makeClip(g_clip,
                         {.seconds = 2, .width = 160, .height = 90, .fps = 10, .audio = true, .gop = 10}));
        // Twelve seconds long, so that preview times up to 9 s lie inside it, while the same time
        // lies past the end of the first clip.
        QVERIFY(makeClip(g_clip2,
                         {.seconds = 12, .width = 160, .height = 90, .fps = 5, .audio = false, .gop = 5}));
    }

    void seekPreviewWaitsForRestAndDropsStaleResults()
    {
        Fixture f;
        f.open(g_clip2);
        // This clip was not registered with the fake engine, so its duration is reported by hand.
        Q_EMIT f.engine->durationChanged(12s);
        ThumbnailService *thumbnails = f.state->seekPreview()->thumbnailService();

        // Every move shows the time at once; the picture is asked for 140 ms after the last move.
        f.state->seekPreview()->request(5250.0);
        QVERIFY(f.state->seekPreview()->card() && f.state->seekPreview()->card()->loading);
        QCOMPARE(f.state->seekPreview()->card()->position, 5250ms);
        f.clock.advance(100ms);
        f.state->seekPreview()->request(7900.0);
        QCOMPARE(f.state->seekPreview()->card()->position, 7900ms);
        // 239 ms have passed since the first move but only 139 ms since the second, so a running
        // fetch here would mean that the second move had not restarted the wait.
        f.clock.advance(139ms);
        QVERIFY(!thumbnails->runningBucket());
        // The scene repeats hover events for a resting pointer (every frame while video plays):
        // the same time again neither restarts the wait nor drops the picture.
        f.state->seekPreview()->request(7900.0);
        f.clock.advance(1ms);
        // The fetch starts exactly 140 ms after the last real move, which shows the repeated
        // request did not restart the wait. The time 7900 ms falls into bucket 1.
        QCOMPARE(thumbnails->runningBucket(), std::optional(1));
        // The delay runs on the fake clock but the picture comes from a real ffmpeg process, so
        // this has to wait in real time.
        QTRY_VERIFY(!f.state->seekPreview()->card()->loading);
        f.state->seekPreview()->request(7900.0);
        QVERIFY(!f.state->seekPreview()->card()->loading);
        QVERIFY(f.state->seekPreview()->card()->thumbnail &&
                f.state->seekPreview()->card()->thumbnail->startsWith("\x89PNG"));
        QCOMPARE(f.ffmpegRuns("thumb.png").size(), 1);
        // The picture is taken at the requested 7.9 s, not at a boundary of the bucket it is
        // cached under.
        QVERIFY(f.ffmpegRuns("thumb.png").first().contains(" -ss 7.900 -i " + g_clip2));
        const QVariantMap view = f.state->seekPreview()->cardForView().toMap();
        // The card's text drops the fraction: 7900 ms shows as 00:07, not 00:08.
        QCOMPARE(view.value("positionText").toString(), QStringLiteral("00:07"));
        QCOMPARE(view.value("loading").toBool(), false);
        // The characters after the comma are the PNG signature in base64.
        QVERIFY(view.value("image").toString().startsWith("data:image/png;base64,iVBORw0KGgo"));

        // The pointer moves on while the picture is made: that result is not shown for the new time.
        f.state->seekPreview()->request(500.0);
        // 500 ms and 1500 ms both belong to bucket 0. The running fetch therefore fills the cache
        // for the new time too, although its result must not be put on the card that has moved on.
        f.clock.advance(140ms);
        QCOMPARE(thumbnails->runningBucket(), std::optional(0));
        f.state->seekPreview()->request(1500.0);
        QTRY_VERIFY(thumbnails->isCached(0));
        // Delivers whatever is still queued, so the check that the card is still loading cannot
        // pass merely because it came too early.
        QCoreApplication::processEvents();
        QVERIFY(f.state->seekPreview()->card()->loading);
        QCOMPARE(f.state->seekPreview()->card()->position, 1500ms);
        f.clock.advance(140ms);
        QTRY_VERIFY(!f.state->seekPreview()->card()->loading);
        QVERIFY(f.state->seekPreview()->card()->thumbnail);
        QCOMPARE(f.ffmpegRuns("thumb.png").size(), 2); // the second time came from the cache

        // Leaving the timeline hides the card and drops the pending fetch.
        f.state->seekPreview()->request(9000.0);
        f.state->seekPreview()->clear();
        QVERIFY(!f.state->seekPreview()->card());
        QVERIFY(f.state->seekPreview()->cardForView().isNull());
        // Well past the 140 ms wait, so a fetch that was still pending would have started by now.
        f.clock.advance(500ms);
        QVERIFY(!thumbnails->runningBucket());
        QCOMPARE(f.ffmpegRuns("thumb.png").size(), 2);

        // A picture of the previous source is not shown for the one opened meanwhile.
        f.state->seekPreview()->request(9000.0);
        f.clock.advance(140ms);
        QCOMPARE(thumbnails->runningBucket(), std::optional(2));
        // Opened while the fetch for the previous source is still running. The same time is then
        // requested again, so the late result fits by position and only the source tells it apart.
        f.open(g_clip);
        QVERIFY(!f.state->seekPreview()->card());
        f.state->seekPreview()->request(9000.0);
        // Waits for the old run to end before checking that its picture was not taken over; the
        // new fetch has not started, as the fake clock has not moved.
        QTRY_VERIFY(!thumbnails->runningBucket());
        QCoreApplication::processEvents();
        QVERIFY(f.state->seekPreview()->card()->loading);
        f.clock.advance(140ms);
        QTRY_VERIFY(!f.state->seekPreview()->card()->loading);
        QVERIFY(f.ffmpegRuns("thumb.png").last().contains(" -ss 9.000 -i " + g_clip));
        // The 2 s clip has no picture at 9 s: the card shows the crossed-out picture.
        QVERIFY(!f.state->seekPreview()->card()->thumbnail);
    }

    void refusedBeforeAnythingChanges_data()
    {
        QTest::addColumn<bool>("ai");
        QTest::addColumn<bool>("openLive");
        QTest::addColumn<QString>("message");
        QTest::newRow("ai, nothing open") << true << false << QStringLiteral("请先打开视频");
        QTest::newRow("ai, live stream")
            << true << true << QStringLiteral("直播流或未知时长媒体暂不支持 AI 超分预处理");
        QTest::newRow("interpolation, nothing open") << false << false << QStringLiteral("请先打开视频");
        QTest::newRow("interpolation, live stream")
            << false << true << QStringLiteral("直播流或未知时长媒体暂不支持实验性插帧预处理");
    }
    void refusedBeforeAnythingChanges()
    {
        QFETCH(bool, ai);
        QFETCH(bool, openLive);
        QFETCH(QString, message);
        Fixture f;
        // The stream's duration is never reported, so it counts as live or unknown, the second
        // reason for refusal.
        if (openLive)
            f.open(QStringLiteral("http://127.0.0.1:9/live/index.m3u8"), MediaKind::network);
        // Both real-time enhancements are switched on first because a job that starts switches its
        // counterpart off; a refusal that came too late would show as one of them being disabled.
        QCoro::waitFor(flowOf([&] { f.state->superResolution()->toggle(); }));
        QCoro::waitFor(flowOf([&] { f.state->interpolation()->toggle(); }));
        QVERIFY(f.state->superResolution()->property("enabled").toBool());
        QVERIFY(f.state->interpolation()->property("enabled").toBool());
        // Taken after the toggles above, so the comparison covers only what the refused click did.
        const QStringList callsBefore = f.engine->calls;

        QCoro::waitFor(flowOf([&] {
            ai ? f.state->aiSuperResolution()->toggle() : f.state->experimentalInterpolation()->toggle();
        }));
        QCOMPARE(f.state->message(), message);
        QCOMPARE(f.engine->calls, callsBefore);
        QVERIFY(f.state->superResolution()->property("enabled").toBool());
        QVERIFY(f.state->interpolation()->property("enabled").toBool());
        // Not even a preparing status may appear, and neither job may have created its output
        // folder.
        QVERIFY(f.statuses.isEmpty());
        QVERIFY(f.jobFolders().isEmpty());
        QVERIFY(!QFileInfo::exists(f.interpolatedFolder()));
    }

    void aiOutputPlaysInPlaceAndSwitchingOffRestoresTheSource()
    {
        Fixture f;
        f.openClip(1500ms);
        QCoro::waitFor(flowOf([&] { f.state->superResolution()->toggle(); }));
        QVERIFY(f.state->superResolution()->property("enabled").toBool());
        // The frame rate the job reads from the engine; it is expected again as "-framerate
        // 10.000000" in the encoding commands.
        f.engine->properties["estimated-vf-fps"] = "10.000000";
        const int callsBefore = int(f.engine->calls.size());

        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        QVERIFY2(f.state->message().isEmpty(), qPrintable(f.state->message()));

        // Shader super resolution went off first, with the standard scalers.
        QVERIFY(!f.state->superResolution()->property("enabled").toBool());
        QCOMPARE(f.state->superResolution()->property("preset").toInt(), 0);
        // The expected calls are built from the settings themselves and must be the very first
        // ones after the click, in the same order, so the shader is off before the job does
        // anything else to the engine.
        QStringList scaling;
        for (const auto &[name, value] : standardScalingSettings())
            scaling << QStringLiteral("set %1=%2").arg(name, value);
        QCOMPARE(f.engine->calls.mid(callsBefore, scaling.size()), scaling);

        // The task card followed all three stages, trying the hardware encoders first.
        for (const char *status :
             {"正在准备 Real-ESRGAN...", "正在提取视频帧...", "Real-ESRGAN 正在执行 2x AI 修复...",
              "Real-ESRGAN 20/20", "正在编码 AI 修复视频...", "AMD AMF 不可用，尝试 NVIDIA NVENC...",
              "NVENC 不可用，回退软件编码...", "AI 超分处理完成"})
            QVERIFY2(f.statuses.contains(QString::fromUtf8(status)), status);
        // The first recorded value is 0 and 1 is reached during the job; once it has ended, the
        // view's progress is back at -1 and the status is empty.
        QCOMPARE(f.progress.first(), 0.0);
        QVERIFY(f.progress.contains(1.0));
        QVERIFY(!f.state->aiSuperResolution()->property("running").toBool());
        QCOMPARE(f.state->aiSuperResolution()->progressForView(), -1.0);
        QCOMPARE(f.state->aiSuperResolution()->property("status").toString(), QString());
        // One encoding run each for AMF, NVENC and the software encoder; the two hardware attempts
        // fail and lead to the next.
        QCOMPARE(f.ffmpegRuns("-framerate 10.000000").size(), 3);

        // The output plays in place of the source, from where the job started, outside the recent list.
        QVERIFY(f.state->aiSuperResolution()->property("active").toBool());
        const QString output = f.state->aiSuperResolution()->outputPath().value_or(QString());
        QVERIFY(output.endsWith("/clip-ai-2x.mp4"));
        QVERIFY(QFileInfo(output).dir().dirName().startsWith("tarn-superres-"));
        // The 160x90 source doubled is 320x180, and the sound of the source has to be in the
        // output as well.
        const QString streams = probe(output);
        QVERIFY2(streams.contains("video|320|180") && streams.contains("audio"), qPrintable(streams));
        QCOMPARE(f.state->playback()->currentTitle(), QStringLiteral("clip · AI 2x"));
        QCOMPARE(f.state->playback()->currentSource(), output);
        // The output was opened through the same player, yet the list must still hold only the
        // source.
        QCOMPARE(f.state->sources()->recentEntries().size(), 1);
        QCOMPARE(f.state->sources()->recentEntries().first().source, g_clip);
        // The source's own opening is skipped; the output is opened once with its start at 1500
        // ms, with no separate seek.
        QCOMPARE(f.opensAndSeeks().mid(1), QStringList({"open " + fileUri(output) + " start=1500"}));

        // Switching off returns to the source at the position reached; the output is deleted.
        Q_EMIT f.engine->positionChanged(1200ms);
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        QVERIFY(!f.state->aiSuperResolution()->property("active").toBool());
        QCOMPARE(f.state->playback()->currentSource(), g_clip);
        QCOMPARE(f.opensAndSeeks().mid(2), QStringList({"open " + fileUri(g_clip) + " start=1200"}));
        QVERIFY(!QFileInfo::exists(output));
        QVERIFY(f.jobFolders().isEmpty());
        QCOMPARE(f.state->sources()->recentEntries().size(), 1);
    }

    void aiOutputEndsOnErrorOpenAndClose()
    {
        Fixture f;
        f.openClip(1500ms);

        // The output cannot be played: back to the source at the noted position, with the reason.
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        QString output = f.state->aiSuperResolution()->outputPath().value_or(QString());
        QVERIFY(QFileInfo::exists(output));
        // The spaces around the text check that the reason is trimmed before it is joined to the
        // message.
        Q_EMIT f.engine->errorOccurred(QStringLiteral("  decoder exploded "));
        QCOMPARE(f.state->message(), QStringLiteral("AI 超分文件无法播放，已恢复原视频。decoder exploded"));
        // The return to the source runs on after the signal handler, and no task is at hand to
        // wait for, so the deletion is polled.
        QTRY_VERIFY(!QFileInfo::exists(output));
        QVERIFY(!f.state->aiSuperResolution()->property("active").toBool());
        QCOMPARE(f.state->playback()->currentSource(), g_clip);
        // No new position was reported while the output played, so the source reopens at the 1500
        // ms noted when the job began.
        QCOMPARE(f.opensAndSeeks().mid(2), QStringList({"open " + fileUri(g_clip) + " start=1500"}));
        QVERIFY(!f.state->playback()->hasError());

        // Opening another entry discards the output without going back to the source.
        Q_EMIT f.engine->durationChanged(2s);
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        output = f.state->aiSuperResolution()->outputPath().value_or(QString());
        QVERIFY(QFileInfo::exists(output));
        f.open(g_clip2);
        QVERIFY(!QFileInfo::exists(output));
        QVERIFY(!f.state->aiSuperResolution()->property("active").toBool());
        // An exact match without a start position: the new entry opens from its beginning, and no
        // return to the earlier source follows it.
        QCOMPARE(f.opensAndSeeks().last(), "open " + fileUri(g_clip2));

        // Closing the screen while the output plays deletes it.
        f.openClip();
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        output = f.state->aiSuperResolution()->outputPath().value_or(QString());
        QVERIFY(QFileInfo::exists(output));
        // The file is checked right after this call with no waiting, so the deletion has to be
        // complete when dispose returns.
        f.state->dispose();
        QVERIFY(!QFileInfo::exists(output));
        QVERIFY(f.jobFolders().isEmpty());
    }

    void aiFrameRateAndFailures_data()
    {
        QTest::addColumn<QString>("estimated");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("framerate");
        // The engine's estimate wins over the container's rate; an empty or non-numeric estimate
        // falls back to the container, and 30 is used when neither gives a number. The rate is
        // always written with six decimals.
        QTest::newRow("estimate") << "23.976"
                                  << "25"
                                  << "23.976000";
        QTest::newRow("no estimate yet: container") << ""
                                                    << "25"
                                                    << "25.000000";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "30.000000";
        QTest::newRow("estimate not a number: container") << "n/a"
                                                          << "25"
                                                          << "25.000000";
    }
    void aiFrameRateAndFailures()
    {
        QFETCH(QString, estimated);
        QFETCH(QString, container);
        QFETCH(QString, framerate);
        Fixture f;
        f.openClip();
        f.engine->properties["estimated-vf-fps"] = estimated;
        f.engine->properties["container-fps"] = container;
        // An encoder failure that names no unavailable encoder stops the job at once.
        f.setFlag("fail-encode", true);

        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        // One run only: unlike an unavailable hardware encoder, this failure must not lead to the
        // next encoder being tried.
        const QStringList encodes = f.ffmpegRuns("-framerate");
        QCOMPARE(encodes.size(), 1);
        // The space after the number makes the match cover the whole argument.
        QVERIFY2(encodes.first().contains("-framerate " + framerate + " "), qPrintable(encodes.first()));
        QVERIFY2(f.state->message().startsWith("AI 超分处理失败：ProcessException: Conversion failed!"),
                 qPrintable(f.state->message()));
        QVERIFY(!f.state->aiSuperResolution()->property("running").toBool());
        QVERIFY(!f.state->aiSuperResolution()->property("active").toBool());
        // The output never came to play, so the source stays the current entry and the job's
        // folder is already removed.
        QCOMPARE(f.state->playback()->currentSource(), g_clip);
        QVERIFY(f.jobFolders().isEmpty());
    }

    void aiUpscalerFailsOrIsMissing()
    {
        Fixture f;
        f.openClip();
        // Replaces the script after the fixture wrote the working one; the frames are still
        // extracted normally, so the failure comes from the second stage.
        f.setUpscaler(Upscaler::failing);
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        QVERIFY2(
            f.state->message().startsWith("AI 超分处理失败：ProcessException: vkCreateInstance failed -9"),
            qPrintable(f.state->message()));
        QVERIFY(f.jobFolders().isEmpty());

        // With the executable gone, the same click must report the missing component and not the
        // previous failure.
        QFile::remove(QDir(f.tools).filePath("realesrgan-ncnn-vulkan"));
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        QCOMPARE(f.state->message(),
                 QStringLiteral("AI 超分处理失败：Bad state: 缺少 AI 超分组件，请重新生成便携版"));
        QVERIFY(!f.state->aiSuperResolution()->property("running").toBool());
    }

    void aiCancelAndCloseDuringTheJob()
    {
        Fixture f;
        f.openClip();
        f.setUpscaler(Upscaler::slow);
        {
            QCoro::Task<void> job = flowOf([&] { f.state->aiSuperResolution()->toggle(); });
            // Reaching 1/20 proves the upscaler is running and has reported progress, so the
            // cancel below interrupts that stage and not the extraction.
            QTRY_VERIFY(f.statuses.contains("Real-ESRGAN 1/20"));
            QCOMPARE(f.jobFolders().size(), 1);
            f.state->aiSuperResolution()->toggle(); // busy: ignored
            f.state->aiSuperResolution()->cancel();
            // Waiting on the task lets the cancelled job finish its cleanup; the folder checks
            // below depend on that.
            QCoro::waitFor(std::move(job));
        }
        QCOMPARE(f.state->message(), QStringLiteral("AI 超分处理已取消"));
        QVERIFY(!f.state->aiSuperResolution()->property("running").toBool());
        QVERIFY(!f.state->aiSuperResolution()->property("active").toBool());
        QCOMPARE(f.state->playback()->currentSource(), g_clip);
        QVERIFY(f.jobFolders().isEmpty());

        // Without clearing, the 1/20 line of the first job would satisfy the next wait at once,
        // and the screen would close too early.
        f.statuses.clear();
        QCoro::Task<void> job = flowOf([&] { f.state->aiSuperResolution()->toggle(); });
        QTRY_VERIFY(f.statuses.contains("Real-ESRGAN 1/20"));
        f.state->dispose();
        // The coroutine still has to run to its end after the screen is closed, and must do so
        // while the fixture it refers to exists.
        QCoro::waitFor(std::move(job));
        QVERIFY(f.jobFolders().isEmpty());
    }

    void interpolationOutputPlaysInPlace()
    {
        Fixture f;
        f.openClip(1000ms);
        // No explicit target means automatic, from which the expected 60 fps and the name
        // "clip-60fps.mp4" follow.
        QCoro::waitFor(flowOf([&] { f.state->interpolation()->setTarget(std::nullopt); }));
        QCoro::waitFor(flowOf([&] { f.state->interpolation()->toggle(); }));
        QVERIFY(f.state->interpolation()->property("enabled").toBool());
        const int callsBefore = int(f.engine->calls.size());

        QCoro::waitFor(flowOf([&] { f.state->experimentalInterpolation()->toggle(); }));
        QVERIFY2(f.state->message().isEmpty(), qPrintable(f.state->message()));

        // Real-time interpolation went off first; an automatic target makes a 60 fps file.
        QVERIFY(!f.state->interpolation()->property("enabled").toBool());
        // As with the scalers, the settings that switch real-time interpolation off must be the
        // first calls after the click.
        QStringList off;
        for (const auto &[name, value] : interpolationOffSettings())
            off << QStringLiteral("set %1=%2").arg(name, value);
        QCOMPARE(f.engine->calls.mid(callsBefore, off.size()), off);
        for (const char *status : {"正在准备 FFmpeg 插帧任务...", "AMD AMF 不可用，尝试 NVIDIA NVENC...",
                                   "NVENC 不可用，回退软件编码...", "正在生成实验性插帧文件", "插帧处理完成"})
            QVERIFY2(f.statuses.contains(QString::fromUtf8(status)), status);
        QVERIFY(f.progress.contains(-1.0)); // indeterminate while falling back
        const QString output = f.state->experimentalInterpolation()->outputPath().value_or(QString());
        QCOMPARE(output, QDir(f.interpolatedFolder()).filePath("clip-60fps.mp4"));
        // The size stays at 160x90 while the rate goes from 10 to 60 fps.
        QVERIFY2(probe(output).contains("video|160|90|60/1"), qPrintable(probe(output)));
        QCOMPARE(f.state->playback()->currentTitle(), QStringLiteral("clip · 实验插帧"));
        QCOMPARE(f.opensAndSeeks().mid(1), QStringList({"open " + fileUri(output) + " start=1000"}));
        QCOMPARE(f.state->sources()->recentEntries().size(), 1);

        // The target is locked while the file plays.
        QCoro::waitFor(flowOf([&] { f.state->interpolation()->setTarget(90.0); }));
        QCOMPARE(f.state->message(), QStringLiteral("请先关闭实验性插帧，再修改目标帧率"));
        QVERIFY(!f.state->interpolation()->target());

        // A playback error returns to the source at the noted position.
        Q_EMIT f.engine->errorOccurred(QStringLiteral("no decoder "));
        QCOMPARE(f.state->message(), QStringLiteral("实验性插帧文件无法播放，已恢复原视频。no decoder"));
        QTRY_VERIFY(!QFileInfo::exists(output));
        QVERIFY(!f.state->experimentalInterpolation()->property("active").toBool());
        QCOMPARE(f.opensAndSeeks().mid(2), QStringList({"open " + fileUri(g_clip) + " start=1000"}));

        // Switching off at a later position returns there and deletes the file.
        Q_EMIT f.engine->durationChanged(2s);
        // A new position for the second job, so its start at 700 ms and the later return at 1800
        // ms cannot be confused with the first round's 1000 ms.
        Q_EMIT f.engine->positionChanged(700ms);
        QCoro::waitFor(flowOf([&] { f.state->experimentalInterpolation()->toggle(); }));
        const QString second = f.state->experimentalInterpolation()->outputPath().value_or(QString());
        QVERIFY(QFileInfo::exists(second));
        Q_EMIT f.engine->positionChanged(1800ms);
        QCoro::waitFor(flowOf([&] { f.state->experimentalInterpolation()->toggle(); }));
        // Skips the first round's three openings: source, output, and the return after the error.
        QCOMPARE(f.opensAndSeeks().mid(3), QStringList({"open " + fileUri(second) + " start=700",
                                                        "open " + fileUri(g_clip) + " start=1800"}));
        QVERIFY(!QFileInfo::exists(second));
        QVERIFY(QDir(f.interpolatedFolder()).isEmpty());
    }

    void offlineEnhancementsEndEachOther()
    {
        Fixture f;
        f.openClip(1500ms);
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        const QString aiOutput = f.state->aiSuperResolution()->outputPath().value_or(QString());
        QVERIFY(QFileInfo::exists(aiOutput));
        // Stands in for the engine reporting on the output it now plays; the position is the one
        // the next job has to carry over.
        Q_EMIT f.engine->durationChanged(2s); // the output plays
        Q_EMIT f.engine->positionChanged(1500ms);

        // Starting the interpolation ends the AI output and works on the source, although the
        // reopened source has not reported its duration yet.
        QCoro::waitFor(flowOf([&] { f.state->experimentalInterpolation()->toggle(); }));
        QVERIFY2(f.state->message().isEmpty(), qPrintable(f.state->message()));
        QVERIFY(!QFileInfo::exists(aiOutput));
        QVERIFY(!f.state->aiSuperResolution()->property("active").toBool());
        QVERIFY(f.state->experimentalInterpolation()->property("active").toBool());
        const QString interpolated = f.state->experimentalInterpolation()->outputPath().value_or(QString());
        QVERIFY(QFileInfo::exists(interpolated));
        // Cuts out the argument after the first "-i" up to the next space and compares it with the
        // clip, so the interpolation is known to read the source and not the AI output that was
        // just deleted.
        QCOMPARE(f.ffmpegRuns("minterpolate").last().section(" -i ", 1).section(' ', 0, 0), g_clip);
        QCOMPARE(f.state->playback()->currentTitle(), QStringLiteral("clip · 实验插帧"));
        // The position survives two changes of file: from the AI output back to the source, then
        // on to the interpolated file.
        QVERIFY(f.opensAndSeeks().last().endsWith(QStringLiteral(" start=1500")));

        // Starting the AI job ends the interpolated file the same way.
        Q_EMIT f.engine->durationChanged(2s);
        Q_EMIT f.engine->positionChanged(1500ms);
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        QVERIFY2(f.state->message().isEmpty(), qPrintable(f.state->message()));
        QVERIFY(!QFileInfo::exists(interpolated));
        QVERIFY(!f.state->experimentalInterpolation()->property("active").toBool());
        QVERIFY(f.state->aiSuperResolution()->property("active").toBool());
        QCOMPARE(f.state->playback()->currentTitle(), QStringLiteral("clip · AI 2x"));
        // This pattern picks the frame extraction run, whose input must again be the source and
        // not the interpolated file.
        QCOMPARE(f.ffmpegRuns("%08d.jpg -progress").last().section(" -i ", 1).section(' ', 0, 0), g_clip);
    }

    // A job started on one clip, another opened meanwhile: what plays now is left alone.
    void finishedJobDoesNotReplaceWhatWasOpenedSince_data()
    {
        QTest::addColumn<bool>("ai");
        QTest::newRow("ai") << true;
        QTest::newRow("interpolation") << false;
    }
    void finishedJobDoesNotReplaceWhatWasOpenedSince()
    {
        QFETCH(bool, ai);
        Fixture f;
        f.openClip(1500ms);
        // Kept as a task and not waited for, so that another clip can be opened while the job
        // runs.
        QCoro::Task<void> job = flowOf([&] {
            ai ? f.state->aiSuperResolution()->toggle() : f.state->experimentalInterpolation()->toggle();
        });
        // Checked before any event is processed, so the job must be marked as running by the time
        // toggle returns to the caller.
        QVERIFY(ai ? f.state->aiSuperResolution()->property("running").toBool()
                   : f.state->experimentalInterpolation()->property("running").toBool());
        f.engine->addMedia(g_clip2, 12s);
        f.open(g_clip2);
        // The job is left to end by itself; the checks below look at what it did on finishing.
        QCoro::waitFor(std::move(job));

        QCOMPARE(f.state->playback()->currentSource(), g_clip2);
        QVERIFY(!f.state->aiSuperResolution()->property("active").toBool());
        QVERIFY(!f.state->experimentalInterpolation()->property("active").toBool());
        QVERIFY(!f.state->aiSuperResolution()->property("running").toBool());
        QVERIFY(!f.state->experimentalInterpolation()->property("running").toBool());
        // The last opening is still that of the second clip, so the job neither played its output
        // nor went back to its own source.
        QCOMPARE(f.opensAndSeeks().last(), "open " + fileUri(g_clip2));
        QVERIFY2(f.state->message().contains(QStringLiteral("播放的视频已更换")),
                 qPrintable(f.state->message()));
        // The job folder itself may remain; what matters is that nothing is left in it.
        for (const QString &folder : f.jobFolders()) // the output made for the first clip is gone
            QVERIFY(QDir(QDir(f.temp).filePath(folder)).isEmpty());
        if (!ai)
            QVERIFY(QDir(f.interpolatedFolder()).isEmpty());
    }

    // One offline job at a time: a click on the other switch while a job runs is refused with a
    // message, and the running job goes on.
    void oneOfflineJobAtATime()
    {
        Fixture f;
        f.openClip();
        // Stalls ffmpeg in the interpolation, so the job is certain to be running when the other
        // switch is clicked.
        f.setFlag("slow-interpolation", true);
        QCoro::Task<void> interpolation = flowOf([&] { f.state->experimentalInterpolation()->toggle(); });
        QTRY_VERIFY(f.statuses.contains("正在生成实验性插帧文件"));
        QCoro::waitFor(flowOf([&] { f.state->aiSuperResolution()->toggle(); }));
        QCOMPARE(f.state->message(), QStringLiteral("实验性插帧正在处理，请等待完成或先取消"));
        QVERIFY(!f.state->aiSuperResolution()->property("running").toBool());
        // The refusal must come before the AI job creates its folder.
        QVERIFY(f.jobFolders().isEmpty());
        QVERIFY(f.state->experimentalInterpolation()->property("running").toBool());
        f.state->experimentalInterpolation()->cancel();
        // The first job has to be over before the roles are swapped, or the next click would be
        // refused for the wrong reason.
        QCoro::waitFor(std::move(interpolation));

        f.setUpscaler(Upscaler::slow);
        QCoro::Task<void> ai = flowOf([&] { f.state->aiSuperResolution()->toggle(); });
        QTRY_VERIFY(f.state->aiSuperResolution()->property("running").toBool());
        // The cancelled interpolation is already in the log, so the count is compared with this
        // value and not with zero.
        const int runs = f.ffmpegRuns("minterpolate").size();
        QCoro::waitFor(flowOf([&] { f.state->experimentalInterpolation()->toggle(); }));
        QCOMPARE(f.state->message(), QStringLiteral("AI 超分正在处理，请等待完成或先取消"));
        QCOMPARE(f.ffmpegRuns("minterpolate").size(), runs);
        QVERIFY(f.state->aiSuperResolution()->property("running").toBool());
        // Ends the stalled upscaler; otherwise waiting for the task would take as long as its
        // sleep.
        f.state->dispose();
        QCoro::waitFor(std::move(ai));
    }

    void interpolationCancelAndClose()
    {
        Fixture f;
        f.openClip();
        f.setFlag("slow-interpolation", true);
        {
            QCoro::Task<void> job = flowOf([&] { f.state->experimentalInterpolation()->toggle(); });
            QTRY_VERIFY(f.statuses.contains("正在生成实验性插帧文件"));
            f.state->experimentalInterpolation()->cancel();
            // The output folder is checked only after the task has ended, since removing the
            // partial file is part of the job's end.
            QCoro::waitFor(std::move(job));
        }
        QCOMPARE(f.state->message(), QStringLiteral("实验性插帧处理已取消"));
        QVERIFY(!f.state->experimentalInterpolation()->property("running").toBool());
        QVERIFY(!f.state->experimentalInterpolation()->property("active").toBool());
        QVERIFY(QDir(f.interpolatedFolder()).isEmpty());
        QCOMPARE(f.state->playback()->currentSource(), g_clip);

        QCoro::Task<void> job = flowOf([&] { f.state->experimentalInterpolation()->toggle(); });
        // Waits for a second logged run, because the status line of the first job is still in the
        // list and would be found immediately.
        QTRY_VERIFY(f.ffmpegRuns("minterpolate").size() == 2);
        f.state->dispose();
        QCoro::waitFor(std::move(job));
        QVERIFY(QDir(f.interpolatedFolder()).isEmpty());
    }
};

// No window or font is needed: the tests talk to the state and its controllers directly, so a core
// application with an event loop is enough.
QTEST_GUILESS_MAIN(OfflineFlowTest)
#include "tst_offline_flow.moc"
