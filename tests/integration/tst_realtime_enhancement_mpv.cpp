// The screen state's real-time enhancements against real libmpv with its GPU video output: the
// shader files really load and run, the interpolation properties exist under their names, and the
// statistics panel reads a network clip's figures from the engine.

#include "clips.h"
#include "engine/mpv_engine.h"
#include "engine/mpv_properties.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "loopback_server.h"
#include "mpv_engine_factory.h"
#include "screen_settle.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/realtime_interpolation_controller.h"
#include "screens/shader_super_resolution_controller.h"
#include "screens/telemetry_controller.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

class RealtimeEnhancementMpvTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs an X server (run under Xvfb)");
        if (!QFile::exists(QStringLiteral(":/assets/shaders/Anime4K_Upscale_CNN_x2_M.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeClip(m_clip, ClipSpec{3, 160, 90, 24, false, 24}));
    }

    void shadersLoadAndInterpolationApplies()
    {
        FakeClock clock;
        FakePlatform platform;
        platform.temp = m_dir.path();
        // mpv's own OpenGL window, large enough for both shader presets to run on this clip.
        PlayerScreenState state(
            mpvEngineFactory(
                {{"vo", "gpu"}, {"gpu-context", "x11egl"}, {"geometry", "480x270"}, {"keep-open", "yes"}}),
            &platform, &clock);
        state.initialize(std::nullopt);
        QStringList errors;
        connect(state.engine(), &MediaEngine::errorOccurred, this,
                [&](const QString &text) { errors << text; });

        QCoro::waitFor(state.openMedia(MediaEntry{"clip", m_clip, MediaKind::local}));
        QTRY_VERIFY_WITH_TIMEOUT(state.playback()->isPlaying(), 10000);

        QCoro::waitFor(flowOf([&] { state.superResolution()->setPreset(2); }));
        QCoro::waitFor(flowOf([&] { state.superResolution()->toggle(); }));
        QVERIFY2(state.superResolution()->property("enabled").toBool(), qPrintable(state.message()));
        // libmpv prints a list of three entries with commas; one entry would keep the separator.
        QStringList paths;
        for (const char *name :
             {"Anime4K_Clamp_Highlights.glsl", "Anime4K_Restore_CNN_M.glsl", "Anime4K_Upscale_CNN_x2_M.glsl"})
            paths << QDir::toNativeSeparators(
                QDir(m_dir.path()).filePath(QStringLiteral("TarnPlayer/shaders/") + name));
        QCOMPARE(mpvProperty(state, "glsl-shaders"), std::optional<QString>(paths.join(u',')));
        // The video output runs them: its render passes name the user shaders.
        QTRY_VERIFY_WITH_TIMEOUT(mpvProperty(state, "vo-passes").value_or(QString()).contains("user shader"),
                                 10000);
        QCOMPARE(mpvProperty(state, "scale"), std::optional<QString>("bilinear"));
        QCOMPARE(mpvProperty(state, "dscale"), std::optional<QString>("mitchell"));

        QCoro::waitFor(flowOf([&] { state.interpolation()->toggle(); }));
        QVERIFY2(state.interpolation()->property("enabled").toBool(), qPrintable(state.message()));
        QCOMPARE(mpvProperty(state, "interpolation"), std::optional<QString>("yes"));
        QCOMPARE(mpvProperty(state, mpv::kOverrideDisplayFps), std::optional<QString>("60.000000"));
        QCOMPARE(mpvProperty(state, "video-sync"), std::optional<QString>("display-resample"));

        // Off again: standard scaling, no shaders, no override.
        QCoro::waitFor(flowOf([&] { state.superResolution()->toggle(); }));
        QCoro::waitFor(flowOf([&] { state.interpolation()->toggle(); }));
        QVERIFY(!state.superResolution()->property("enabled").toBool());
        QVERIFY(!state.interpolation()->property("enabled").toBool());
        QCOMPARE(mpvProperty(state, "glsl-shaders"), std::optional<QString>(QString()));
        QCOMPARE(mpvProperty(state, mpv::kOverrideDisplayFps), std::optional<QString>("0.000000"));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        state.dispose();
    }

    void statisticsPanelOnLoopbackClip()
    {
        const QString served = m_dir.filePath(QStringLiteral("served"));
        QVERIFY(QDir().mkpath(served));
        QVERIFY(makeClip(served + QStringLiteral("/net.mp4"), ClipSpec{8, 160, 90, 24, false, 24}));
        LoopbackServer server(served);
        QVERIFY(server.isRunning());

        FakeClock clock;
        FakePlatform platform;
        platform.temp = m_dir.path();
        PlayerScreenState state(mpvEngineFactory(), &platform, &clock);
        state.initialize(std::nullopt);
        QCoro::waitFor(state.openMedia(MediaEntry{"net", server.url("/net.mp4"), MediaKind::network}));
        QTRY_VERIFY_WITH_TIMEOUT(state.playback()->positionMs() > 1000, 15000);

        const int before = clock.pending();
        QVERIFY(QMetaObject::invokeMethod(state.telemetry(), "setStatsVisible", Q_ARG(bool, true)));
        QVERIFY(state.telemetry()->property("statsVisible").toBool());
        QCOMPARE(clock.pending(), before + 1); // the 1 s refresh

        // Speed (libmpv's own figure, or none on the first sample), cached size and duration,
        // buffering, resolution, frame rate.
        const QRegularExpression speed(QStringLiteral("^(--|\\d+(\\.\\d)? (B|KB|MB|GB)/s)$"));
        const QRegularExpression cached(QStringLiteral("^\\d+(\\.\\d)? (B|KB|MB|GB) · 00:0\\d$"));
        // The observed values arrive from libmpv's event loop, shown as soon as they come.
        QTRY_COMPARE_WITH_TIMEOUT(state.telemetry()->statsTexts().value(3), QStringLiteral("160 x 90"), 5000);
        QStringList texts = state.telemetry()->statsTexts();
        qInfo("first sample: %s", qPrintable(texts.join(" | ")));
        QCOMPARE(texts.size(), 5);
        QVERIFY2(speed.match(texts[0]).hasMatch(), qPrintable(texts.join(" | ")));
        QVERIFY2(cached.match(texts[1]).hasMatch(), qPrintable(texts.join(" | ")));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+%$")).match(texts[2]).hasMatch(),
                 qPrintable(texts.join(" | ")));
        QCOMPARE(texts[3], QStringLiteral("160 x 90"));
        QCOMPARE(texts[4], QStringLiteral("24.0 FPS"));

        // A second later there is a speed (the whole clip may be cached by then: 0 B/s).
        clock.advance(1s);
        texts = state.telemetry()->statsTexts();
        qInfo("a second later: %s", qPrintable(texts.join(" | ")));
        QVERIFY2(texts[0] != QStringLiteral("--") && speed.match(texts[0]).hasMatch(),
                 qPrintable(texts.join(" | ")));

        // Closing the panel stops its refresh and clears the figures.
        const int shown = clock.pending();
        QVERIFY(QMetaObject::invokeMethod(state.telemetry(), "setStatsVisible", Q_ARG(bool, false)));
        QCOMPARE(clock.pending(), shown - 1);
        QVERIFY(!state.telemetry()->playbackStats());
        QCOMPARE(state.telemetry()->statsTexts(), QStringList({"--", "-- · --", "--", "--", "--"}));
        state.dispose();
    }
};

QTEST_MAIN(RealtimeEnhancementMpvTest)
#include "tst_realtime_enhancement_mpv.moc"
