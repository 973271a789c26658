// "AI 超分修复" as a user runs it: the screen state with real libmpv (its own OpenGL window under
// Xvfb), the real tarn-upscaler with its model, and real ffmpeg on a generated clip.

#include "clips.h"
#include "engine/mpv_engine.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "mpv_engine_factory.h"
#include "offline_tools_support.h"
#include "screen_settle.h"
#include "screens/offline_job_controller.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/shader_super_resolution_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

namespace {

// The build passes TARN_BIN_DIR as a string literal, so adjacent literals join into paths fixed at
// compile time. Player links to both paths and does not copy them.
const QString kUpscaler = QStringLiteral(TARN_BIN_DIR "/tarn-upscaler");
const QString kModels = QStringLiteral(TARN_BIN_DIR "/models");

/// A player whose program folder holds the upscaler and the given models folder.
struct Player
{
    // Members are destroyed in reverse order, so the state goes first, then the platform and clock
    // it points to, and the folder with the links and temporary files last. Keep `state` the last
    // member.
    QTemporaryDir dir;
    QString programFolder;
    QString temp;
    FakeClock clock;
    FakePlatform platform;
    std::unique_ptr<PlayerScreenState> state;

    explicit Player(const QString &models)
    {
        programFolder = dir.filePath(QStringLiteral("program"));
        temp = dir.filePath(QStringLiteral("temp"));
        QDir().mkpath(programFolder);
        QDir().mkpath(temp);
        QFile::link(kUpscaler, QDir(programFolder).filePath(QStringLiteral("tarn-upscaler")));
        // An empty `models` gives a real but empty folder, so the upscaler can be started yet
        // finds no model in it. Any other value is linked in as the models folder.
        if (models.isEmpty())
            QDir().mkpath(QDir(programFolder).filePath(QStringLiteral("models")));
        else
            QFile::link(models, QDir(programFolder).filePath(QStringLiteral("models")));
        platform.exeDir = programFolder;
        platform.temp = temp;
        state = std::make_unique<PlayerScreenState>(
            mpvEngineFactory(
                {{"vo", "gpu"}, {"gpu-context", "x11egl"}, {"geometry", "480x270"}, {"keep-open", "yes"}},
                temp),
            &platform, &clock);
        state->initialize(std::nullopt);
    }
    // The destructor body runs before any member is destroyed, so dispose() still has the clock,
    // the platform and the temporary folder to work with.
    ~Player() { state->dispose(); }

    QStringList jobFolders() const { return entriesWithPrefix(temp, QStringLiteral("tarn-superres-")); }
    QString mpv(const char *name) const
    {
        auto *engine = qobject_cast<MpvEngine *>(state->engine());
        return QCoro::waitFor(engine->readProperty(QString::fromLatin1(name))).value_or(QString());
    }
};

} // namespace

class AiUpscaleEndToEndTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test of the class, so neither test runs without a
        // display or without the model.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs an X server (run under Xvfb)");
        if (!QFile::exists(kModels + QStringLiteral("/realesr-animevideov3-x2.param")))
            QSKIP("The model files were not supplied to the build (TARN_MODEL_DIR)");
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        // The later checks rest on these values: 320x180 doubles to 640x360, the length is 4 s and
        // the rate is 10 frames per second.
        QVERIFY(makeClip(m_clip, ClipSpec{4, 320, 180, 10, true, 10}));
    }

    void upscaledResultPlaysWithAudioAndGoesAway()
    {
        Player p{kModels};
        const MediaEntry clip{QStringLiteral("clip"), m_clip, MediaKind::local};
        QCoro::waitFor(p.state->openMedia(clip));
        QTRY_VERIFY_WITH_TIMEOUT(p.state->playback()->isPlaying(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(p.state->playback()->duration() > 0us,
                                 10000); // a live stream would be refused
        QTRY_COMPARE_WITH_TIMEOUT(p.mpv("width"), QStringLiteral("320"), 10000);
        // Paused half-way, so that the output must take over at that moment.
        QCoro::waitFor(flowOf([&] { p.state->playback()->togglePlayback(); }));
        QTRY_VERIFY_WITH_TIMEOUT(!p.state->playback()->isPlaying(), 5000);
        QCoro::waitFor(flowOf([&] { p.state->playback()->seekTo(2s); }));
        // The position may miss the 2 s target by up to 200 ms either way.
        QTRY_VERIFY_WITH_TIMEOUT(
            p.state->playback()->position() > 1800ms && p.state->playback()->position() < 2200ms, 5000);

        // waitFor() returns only when the whole toggle flow has ended, so the message, the active
        // flag and the new source are checked once, without retries.
        QCoro::waitFor(flowOf([&] { p.state->aiSuperResolution()->toggle(); }));
        QVERIFY2(p.state->message().isEmpty(), qPrintable(p.state->message()));
        QVERIFY(p.state->aiSuperResolution()->property("active").toBool());
        // Kept in a variable because switching off changes currentSource(), and the deleted file
        // must still be known by name then.
        const QString output = p.state->playback()->currentSource();
        QVERIFY2(output != m_clip && output.endsWith(QStringLiteral(".mp4")), qPrintable(output));
        QVERIFY(QFile::exists(output));

        // libmpv plays the doubled picture, with the source's sound.
        QTRY_COMPARE_WITH_TIMEOUT(p.mpv("width"), QStringLiteral("640"), 10000);
        QCOMPARE(p.mpv("height"), QStringLiteral("360"));
        QTRY_VERIFY_WITH_TIMEOUT(!p.mpv("audio-codec-name").isEmpty(), 10000);
        // At the source's moment and frame rate (a guessed rate would stretch the picture against
        // the sound).
        QTRY_VERIFY_WITH_TIMEOUT(!p.mpv("time-pos").isEmpty(), 5000);
        // Starting over from 0 would be 2.0 s off and fail, while a seek that lands a little
        // beside the target passes.
        QVERIFY2(std::abs(p.mpv("time-pos").toDouble() - 2.0) < 1.0, qPrintable(p.mpv("time-pos")));
        // The 4 s clip has 40 frames at 10 per second. Played at a guessed 25 they would last only
        // 1.6 s, which this check and the duration check below would both catch.
        QVERIFY2(std::abs(p.mpv("container-fps").toDouble() - 10.0) < 0.01,
                 qPrintable(p.mpv("container-fps")));
        QVERIFY2(std::abs(p.mpv("duration").toDouble() - 4.0) < 0.3, qPrintable(p.mpv("duration")));

        // Switching off returns to the source and removes the output.
        QCoro::waitFor(flowOf([&] { p.state->aiSuperResolution()->toggle(); }));
        QCOMPARE(p.state->playback()->currentSource(), m_clip);
        QTRY_COMPARE_WITH_TIMEOUT(p.mpv("width"), QStringLiteral("320"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!p.mpv("time-pos").isEmpty(), 5000);
        QVERIFY2(std::abs(p.mpv("time-pos").toDouble() - 2.0) < 1.0, qPrintable(p.mpv("time-pos")));
        // Retried because the file may vanish a little after the toggle has returned. The job
        // folder is looked for only once the output is gone.
        QTRY_VERIFY(!QFile::exists(output));
        QVERIFY2(p.jobFolders().isEmpty(), qPrintable(p.jobFolders().join(u',')));
    }

    // A longer clip: the card shows the time left while the upscaler works, and the bar then
    // stands about where the share of frames done does.
    void timeLeftShowsWhileUpscaling()
    {
        const QString clip = m_dir.filePath(QStringLiteral("clip20.mp4"));
        QVERIFY(makeClip(clip, ClipSpec{20, 640, 360, 24, true, 48}));
        Player p{kModels};
        QCoro::waitFor(p.state->openMedia(MediaEntry{QStringLiteral("clip20"), clip, MediaKind::local}));
        QTRY_VERIFY_WITH_TIMEOUT(p.state->playback()->duration() > 0us, 10000);

        OfflineJobController *job = p.state->aiSuperResolution();
        QElapsedTimer clock;
        clock.start();
        job->toggle();
        static const QRegularExpression withTime(
            QStringLiteral(R"(^Real-ESRGAN (\d+)/(\d+) · 剩余约 \d+ (秒|分钟|小时))"));
        // Generous: the machine may be shared; the bench measures how soon it shows.
        QTRY_VERIFY_WITH_TIMEOUT(withTime.match(job->status()).hasMatch(), 180000);
        const QRegularExpressionMatch m = withTime.match(job->status());
        const double share = m.captured(1).toDouble() / m.captured(2).toDouble();
        qInfo().noquote() << job->status() << "at" << job->progress().value_or(-1) << "after"
                          << clock.elapsed() << "ms";
        QVERIFY2(m.captured(2).toInt() >= 480, qPrintable(job->status()));
        QVERIFY2(std::abs(job->progress().value_or(-1) - share) <= 0.15,
                 qPrintable(QStringLiteral("%1 at %2").arg(job->status()).arg(job->progress().value_or(-1))));

        job->cancel();
        QCoro::waitFor(job->idle());
        QCOMPARE(p.state->message(), QStringLiteral("AI 超分处理已取消"));
        QCOMPARE(p.state->playback()->currentSource(), clip);
        QTRY_VERIFY(p.jobFolders().isEmpty());
    }

    void missingModelIsNamedWhenSwitchedOn()
    {
        Player p{QString()}; // an empty models folder
        const MediaEntry clip{QStringLiteral("clip"), m_clip, MediaKind::local};
        QCoro::waitFor(p.state->openMedia(clip));
        QTRY_VERIFY_WITH_TIMEOUT(p.state->playback()->isPlaying(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(p.state->playback()->duration() > 0us,
                                 10000); // a live stream would be refused

        QCoro::waitFor(flowOf([&] { p.state->superResolution()->toggle(); }));
        QVERIFY(p.state->superResolution()->enabled());

        QCoro::waitFor(flowOf([&] { p.state->aiSuperResolution()->toggle(); }));
        const QString message = p.state->message();
        QVERIFY2(message.startsWith(QStringLiteral("AI 超分模型未安装：")), qPrintable(message));
        // Said before the job makes way: what was switched on stays on.
        QVERIFY(p.state->superResolution()->enabled());
        QVERIFY2(
            message.contains(QStringLiteral("realesr-animevideov3-x2.param、realesr-animevideov3-x2.bin")),
            qPrintable(message));
        QVERIFY(!p.state->aiSuperResolution()->property("active").toBool());
        QCOMPARE(p.state->playback()->currentSource(), m_clip);
        QVERIFY2(p.jobFolders().isEmpty(), qPrintable(p.jobFolders().join(u',')));
    }
};

QTEST_MAIN(AiUpscaleEndToEndTest)
#include "tst_ai_upscale_end_to_end.moc"
