/*
 * Drives the player's real-time picture enhancement against a fake engine, clock, platform and
 * window, covering shader scaling presets, frame interpolation, the FPS badge and the statistics
 * panel. A test builds a Fixture, starts an action through one of its helpers, waits for the flow
 * to end, and compares the engine's call log with lists made from the property-map functions, so
 * the order of the calls is checked along with their values. Failure paths are reached by
 * scripting what the engine reads back, which properties it refuses and when its renderer reports
 * an error. After that the switch state, the preset or target and the message text are compared.
 * Tests that need real shader files skip themselves when these were not built into the resources.
 */
#include "common/errors.h"
#include "core/enhancement_settings.h"
#include "core/playback_telemetry.h"
#include "core/shader_service.h"
#include "engine_settings.h"
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "screen_settle.h"
#include "screens/controls_visibility_controller.h"
#include "screens/offline_job_controller.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/realtime_interpolation_controller.h"
#include "screens/shader_super_resolution_controller.h"
#include "screens/sources_controller.h"
#include "screens/telemetry_controller.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

namespace {

// The separator is ':' on Unix and ';' on Windows, so expected shader lists are joined with this
// value instead of a fixed character.
const QString kSep = QString(QDir::listSeparator());

// Turns a property map into the lines expected in the engine's call log, in the map's own order.
// An entry scale with the value bilinear becomes "set scale=bilinear", and an empty value leaves
// "set glsl-shaders=".
QStringList setCalls(const PropertyMap &map)
{
    QStringList calls;
    // The two-argument arg() fills both places in one pass, so a name or value that itself holds a
    // percent sign and a digit is not expanded again.
    for (const auto &[name, value] : map)
        calls << QStringLiteral("set %1=%2").arg(name, value);
    return calls;
}

/// A fake engine whose read-back can differ from what was set, and whose renderer can refuse a
/// value while it is being set.
class ScriptedEngine : public FakeEngine
{
public:
    QMap<QString, QString> readBack; // answers that win over the stored values
    // Must match the whole "name=value" text; while it is empty no set triggers an error.
    QString errorOnSet;              // "name=value" that makes the engine report an error
    QString errorText = QStringLiteral("shader compile failed");

    bool setProperty(const QString &name, const QString &value) override
    {
        // The base class handles the set first, so the error comes while the caller is still
        // inside this call and before it has the result. That result is passed on unchanged, so a
        // set can succeed and still be followed by a rendering error.
        const bool ok = FakeEngine::setProperty(name, value);
        if (!errorOnSet.isEmpty() && errorOnSet == name + u'=' + value)
            refuseRendering(errorText);
        return ok;
    }
    std::optional<QString> getProperty(const QString &name) override
    {
        // An entry counts as soon as its key exists, even with an empty string, which is how a
        // test plays an output that dropped its shaders. Once the engine is no longer alive the
        // base class answers instead.
        if (alive && readBack.contains(name))
            return readBack.value(name);
        return FakeEngine::getProperty(name);
    }
};

// A window whose refresh rate the test picks. It starts as nullopt, the case of a screen whose
// rate is unknown.
class RateWindow : public FakeWindow
{
public:
    std::optional<double> rate;
    std::optional<double> refreshRate() const override { return rate; }
};

// One complete player on fakes. The state is declared last and is therefore destroyed first, while
// the platform, clock and window it was given pointers to still exist; keep it last when adding
// members.
struct Fixture
{
    QTemporaryDir temp;
    FakeClock clock;
    FakePlatform platform;
    RateWindow window;
    // Not owned: the factory below fills it in and hands the engine itself over. The helpers use
    // it without a null check, so the constructor must have led to an engine being created, and it
    // must not be used after the state is gone.
    ScriptedEngine *engine = nullptr;
    std::unique_ptr<PlayerScreenState> state;

    Fixture()
    {
        platform.fakeWindow = &window;
        // Shader copies land below this folder, and shaderFolder() builds the same path for the
        // expectations. Each fixture has its own directory, so copies made by one test are not
        // found by another.
        platform.temp = temp.path();
        state = std::make_unique<PlayerScreenState>(
            [this] {
                // The raw pointer is kept before the unique_ptr is returned, because afterwards
                // the test has no other way to reach the engine.
                auto e = std::make_unique<ScriptedEngine>();
                engine = e.get();
                return e;
            },
            &platform, &clock);
        state->initialize(std::nullopt);
    }
    QString shaderFolder() const { return QDir(temp.path()).filePath(QStringLiteral("TarnPlayer/shaders")); }
    // Native separators are needed because the result is compared character by character with the
    // paths sent to the engine, which on Windows contain backslashes.
    QString shaderPath(const QString &name) const
    {
        return QDir::toNativeSeparators(shaderFolder() + u'/' + name);
    }
    // Registers the source with the fake engine as 60 seconds long, opens it and lets the engine
    // settle, so a test can continue as if playback had started. The source also serves as the
    // title. To open something the engine does not know, call openMedia directly instead.
    void open(const QString &source, MediaKind kind = MediaKind::local)
    {
        engine->addMedia(source, 60s);
        QCoro::waitFor(state->openMedia(MediaEntry{source, source, kind}));
        engine->settle();
    }
    /// The engine calls made by `step`.
    template <typename Step> QStringList callsOf(Step step)
    {
        // Remembering the length of the log and returning only what was added lets one fixture be
        // measured many times, whatever the setup logged before.
        const qsizetype before = engine->calls.size();
        // The wait has to come before the log is read, so that calls made later in the flow are
        // included. The helpers below wait as well and can be used inside a step.
        QCoro::waitFor(flowOf([&] { step(); }));
        return engine->calls.mid(before);
    }
    void toggleSr()
    {
        // Waiting here lets the caller read srOn() or the message on the next line without further
        // settling. The other three helpers work the same way.
        QCoro::waitFor(flowOf([&] { state->superResolution()->toggle(); }));
    }
    void preset(int p)
    {
        QCoro::waitFor(flowOf([&] { state->superResolution()->setPreset(p); }));
    }
    void toggleMemc()
    {
        QCoro::waitFor(flowOf([&] { state->interpolation()->toggle(); }));
    }
    void target(std::optional<double> t)
    {
        QCoro::waitFor(flowOf([&] { state->interpolation()->setTarget(t); }));
    }
    // The properties are read by name, and an unknown name gives an invalid QVariant that turns
    // into false or 0. A renamed property would therefore look like a switch that is off.
    bool srOn() const { return state->superResolution()->property("enabled").toBool(); }
    int srPreset() const { return state->superResolution()->property("preset").toInt(); }
    bool memcOn() const { return state->interpolation()->property("enabled").toBool(); }
    /// The stage menu's entry point for the panel.
    void showStats(bool visible)
    {
        // invokeMethod looks the method up by name and returns false when there is none. QVERIFY
        // leaves only this helper on failure; the calling test runs on.
        QVERIFY(QMetaObject::invokeMethod(state->telemetry(), "setStatsVisible", Q_ARG(bool, visible)));
    }
};

/// The text of the failure a shader request ends with (empty when it succeeds); waitFor itself
/// does not pass exceptions on.
QCoro::Task<QString> failureOf(QCoro::Task<QString> task)
{
    // The task was taken by value, so it lives in this coroutine's frame until it has finished.
    // Only a TarnException becomes text, and the path of a successful request is dropped.
    try {
        co_await std::move(task);
    } catch (const TarnException &e) {
        co_return e.text();
    }
    co_return QString();
}

// The settings expected for preset 1. They depend on the fixture because the shader path lies in
// its temporary directory.
PropertyMap fsrcnnxMap(const Fixture &f)
{
    return shaderPresetSettings({f.shaderPath(QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl"))});
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The class has no fields; a test that needs a player builds its own Fixture.
class RealtimeEnhancementTest : public QObject
{
    Q_OBJECT
private slots:
    // ---- Property maps ----

    void propertyMaps_data()
    {
        QTest::addColumn<PropertyMap>("map");
        // These values are written out by hand on purpose: the other tests build their
        // expectations from the same map functions, so a wrong value inside a map would show up
        // only here.
        QTest::addColumn<QStringList>("expected");
        // The empty glsl-shaders entry belongs to the map, so that going back to standard scaling
        // also clears a shader chain set earlier.
        QTest::newRow("standard scaling")
            << standardScalingSettings()
            << QStringList{"scale=bilinear",       "dscale=bilinear", "cscale=bilinear",
                           "sigmoid-upscaling=no", "deband=no",       "glsl-shaders="};
        QTest::newRow("lanczos") << lanczosSettings()
                                 << QStringList{"scale=ewa_lanczossharp", "dscale=mitchell",
                                                "cscale=ewa_lanczossoft", "correct-downscaling=yes",
                                                "sigmoid-upscaling=yes",  "deband=yes",
                                                "glsl-shaders="};
        // The files must keep their order, since the engine runs the shaders one after another.
        // Scaling itself stays bilinear here, except for dscale.
        QTest::newRow("shader chain")
            << shaderPresetSettings({"/t/a.glsl", "/t/b.glsl", "/t/c.glsl"})
            << QStringList{
                   "scale=bilinear",  "dscale=mitchell",
                   "cscale=bilinear", "sigmoid-upscaling=no",
                   "deband=no",       "glsl-shaders=/t/a.glsl" + kSep + "/t/b.glsl" + kSep + "/t/c.glsl"};
        // A chosen target wins over the screen: with 60 and 144 given the override is 60, written
        // with three decimals.
        QTest::newRow("target 60") << interpolationSettingsFor(60.0, 144.0)
                                   << QStringList{"interpolation=yes", "video-sync=display-resample",
                                                  "tscale=oversample", "interpolation-threshold=0",
                                                  "override-display-fps=60.000"};
        QTest::newRow("target 59.94")
            << interpolationSettingsFor(59.94)
            << QStringList{"interpolation=yes", "video-sync=display-resample", "tscale=oversample",
                           "interpolation-threshold=0", "override-display-fps=59.940"};
        // Without a target the screen's rate fills the override, so 144.0 becomes "144.000".
        QTest::newRow("automatic, screen at 144 Hz")
            << interpolationSettingsFor(std::nullopt, 144.0)
            << QStringList{"interpolation=yes", "video-sync=display-resample", "tscale=oversample",
                           "interpolation-threshold=0", "override-display-fps=144.000"};
        // With neither a target nor a screen rate the override is a plain "0" without decimals,
        // the same value the off map uses to drop it.
        QTest::newRow("automatic, screen rate unknown")
            << interpolationSettingsFor(std::nullopt)
            << QStringList{"interpolation=yes", "video-sync=display-resample", "tscale=oversample",
                           "interpolation-threshold=0", "override-display-fps=0"};
        // Going off touches three properties only; tscale and interpolation-threshold are left as
        // they were set.
        QTest::newRow("interpolation off")
            << interpolationOffSettings()
            << QStringList{"interpolation=no", "video-sync=audio", "override-display-fps=0"};
    }
    void propertyMaps()
    {
        QFETCH(PropertyMap, map);
        QFETCH(QStringList, expected);
        QStringList actual;
        // Flattening to a list makes the order of the entries part of the comparison.
        for (const auto &[name, value] : map)
            actual << name + u'=' + value;
        QCOMPARE(actual, expected);
    }

    void presetTexts()
    {
        Fixture f;
        // The position in this list is the number setPreset() takes: 0 is Lanczos, 1 is FSRCNNX
        // and 2 is Anime4K.
        const QVariantList presets = f.state->superResolution()->presets();
        QCOMPARE(presets.size(), 3);
        QCOMPARE(presets[0].toMap().value("label").toString(), QStringLiteral("EWA Lanczos"));
        QCOMPARE(presets[1].toMap().value("summary").toString(), QStringLiteral("FSRCNNX · GPU 实时增强"));
        QCOMPARE(presets[2].toMap().value("summary").toString(), QStringLiteral("Anime4K · 动画线条增强"));
        QCOMPARE(presets[0].toMap().value("detail").toString(), QStringLiteral("通用高画质缩放"));
        QCOMPARE(presets[2].toMap().value("detail").toString(), QStringLiteral("GPU 着色器实时增强"));
    }

    // ---- Byte formatting and number reading ----

    void formatBytes_data()
    {
        // Units change at powers of 1024. Bytes are shown without decimals, KB and MB with one and
        // GB with two.
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        // A negative size is shown as zero instead of with a minus sign.
        QTest::newRow("negative") << -5.0 << "0 B";
        QTest::newRow("zero") << 0.0 << "0 B";
        QTest::newRow("512") << 512.0 << "512 B";
        QTest::newRow("1023") << 1023.0 << "1023 B";
        QTest::newRow("1024") << 1024.0 << "1.0 KB";
        QTest::newRow("1536") << 1536.0 << "1.5 KB";
        // The unit is picked before rounding: 1048575 is still below 1 MB, and divided by 1024 it
        // gives 1023.999, which one decimal rounds up to "1024.0 KB". The row just below 1 GB does
        // the same one unit higher.
        QTest::newRow("just below 1 MB") << 1048575.0 << "1024.0 KB";
        QTest::newRow("1 MB") << 1048576.0 << "1.0 MB";
        QTest::newRow("just below 1 GB") << 1073741823.0 << "1024.0 MB";
        QTest::newRow("1 GB") << 1073741824.0 << "1.00 GB";
        QTest::newRow("3 GB") << 3221225472.0 << "3.00 GB";
    }
    void formatBytes()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteValue(bytes), text);
    }

    void numbersAndCacheState()
    {
        // What libmpv observes, as the engine reads it.
        QCOMPARE(mpv::numberOf(QVariant(23.976)), std::optional<double>(23.976));
        // An absent value, NaN, infinity and text that is no number all yield nothing, so later
        // arithmetic never has to deal with them.
        QVERIFY(!mpv::numberOf(QVariant()));
        QVERIFY(!mpv::numberOf(QVariant(std::nan(""))));
        QVERIFY(!mpv::numberOf(QVariant(qInf())));
        QVERIFY(!mpv::numberOf(QVariant(QStringLiteral("yes"))));
        // total-bytes is the count used; fw-bytes next to it has no influence.
        QCOMPARE(mpv::cachedBytesOf(QVariantMap{{"total-bytes", 26608.0}, {"fw-bytes", 100.0}}),
                 std::optional<double>(26608));
        // With 5 bytes in total-bytes and 9000 in file-cache-bytes the answer is 9000.
        QCOMPARE(mpv::cachedBytesOf(QVariantMap{{"total-bytes", 5.0}, {"file-cache-bytes", 9000.0}}),
                 std::optional<double>(9000));
        QVERIFY(!mpv::cachedBytesOf(QVariantMap{}));
        // The cache shrank from 1000 to 500 bytes, which would be a negative speed, so the
        // estimate is held at 0.
        QCOMPARE(estimateCacheSpeed(1000, 500, 1000ms), std::optional<double>(0.0));
        // 3000 new bytes in 1.5 seconds give 2000 bytes per second.
        QCOMPARE(estimateCacheSpeed(0, 3000, 1500ms), std::optional<double>(2000.0));
        // With no time between the samples there is no speed, rather than a division by zero.
        QVERIFY(!estimateCacheSpeed(0, 3000, 0ms));
    }

    // ---- Shader copies ----

    void shaderServiceWritesEachCopyOnceAndRestoresIt()
    {
        QFile asset(QStringLiteral(":/assets/shaders/FSRCNNX_x2_8-0-4-1.glsl"));
        if (!asset.open(QIODevice::ReadOnly))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        // Kept as the reference for both the content of the first copy and the size of the
        // restored one.
        const QByteArray bytes = asset.readAll();
        QTemporaryDir temp;
        ShaderService service(temp.path());
        const QString path = QCoro::waitFor(service.ensureShader(QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl")));
        // The service returns a native path, so it is turned back to forward slashes before being
        // compared with a path written that way.
        QCOMPARE(QDir::fromNativeSeparators(path),
                 temp.path() + QStringLiteral("/TarnPlayer/shaders/FSRCNNX_x2_8-0-4-1.glsl"));
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);
        copy.close();

        // A remembered copy is not written again...
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The marker shows whether the service touches the file again: a second write would
        // replace it with the shader's text.
        copy.write("edited");
        copy.close();
        QCOMPARE(QCoro::waitFor(service.ensureShader(QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl"))), path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("edited"));
        copy.close();
        // ...unless it has disappeared.
        QVERIFY(QFile::remove(path));
        QCOMPARE(QCoro::waitFor(service.ensureShader(QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl"))), path);
        // The edited file was 6 bytes long, so a size equal to the asset's shows that the shader
        // was written anew.
        QCOMPARE(QFileInfo(path).size(), bytes.size());
    }

    void shaderServiceFailures()
    {
        QTemporaryDir temp;
        // No resource exists under this prefix, so every name asked for counts as not installed.
        // The temporary folder is usable, which leaves the absent asset as the cause.
        ShaderService missing(temp.path(), QStringLiteral(":/no/such/prefix/"));
        QCOMPARE(QCoro::waitFor(failureOf(missing.ensureShader(QStringLiteral("x.glsl")))),
                 QStringLiteral("超分着色器未安装：缺少 x.glsl"));
        // The names come back in the order they were asked for.
        QCOMPARE(missing.missingShaders({QStringLiteral("a.glsl"), QStringLiteral("b.glsl")}),
                 QStringList({QStringLiteral("a.glsl"), QStringLiteral("b.glsl")}));
        ShaderService service(temp.path());
        // A name that steps out of the shader folder must end in a failure and not in a path. Only
        // the presence of a text is checked, not its wording.
        QVERIFY(!QCoro::waitFor(failureOf(service.ensureShader(QStringLiteral("../x.glsl")))).isEmpty());
        // A file where the folder should be: the folder cannot be made.
        QFile blocker(temp.filePath(QStringLiteral("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // This part has no skip guard, so it relies on the folder error being reported even in a
        // build without shader files.
        ShaderService blocked(blocker.fileName());
        QVERIFY(QCoro::waitFor(failureOf(blocked.ensureShader(QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl"))))
                    .startsWith(QStringLiteral("Cannot create the shader folder")));
    }

    // ---- Shader super resolution ----

    void switchOnWithEachPreset()
    {
        // One file stands for the whole set here. The skip leaves the entire test, including the
        // Lanczos part that needs no shader file.
        if (!QFile::exists(QStringLiteral(":/assets/shaders/Anime4K_Upscale_CNN_x2_M.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        {
            Fixture f;
            QCOMPARE(f.callsOf([&] { f.toggleSr(); }), setCalls(lanczosSettings()));
            QVERIFY(f.srOn());
            QVERIFY(!f.state->superResolution()->property("busy").toBool());
            QCOMPARE(f.state->superResolution()->summary(), QStringLiteral("EWA Lanczos · 去色带"));
            // Switching off sends the complete standard map; the values the engine had before
            // switching on are not remembered.
            QCOMPARE(f.callsOf([&] { f.toggleSr(); }), setCalls(standardScalingSettings()));
            QVERIFY(!f.srOn());
            QCOMPARE(f.state->superResolution()->summary(), QStringLiteral("关闭 · 标准缩放"));
        }
        {
            Fixture f;
            f.preset(1);
            QCOMPARE(f.callsOf([&] { f.toggleSr(); }), setCalls(fsrcnnxMap(f)));
            QVERIFY(f.srOn());
            // The engine is only given a path, so the copy has to be on disk by the time the
            // switch has finished.
            QVERIFY(QFile::exists(f.shaderPath("FSRCNNX_x2_8-0-4-1.glsl")));
        }
        {
            Fixture f;
            f.preset(2);
            // The chain order happens to be alphabetical as well, which is why the same list can
            // be compared with the sorted folder listing below.
            const QStringList names{"Anime4K_Clamp_Highlights.glsl", "Anime4K_Restore_CNN_M.glsl",
                                    "Anime4K_Upscale_CNN_x2_M.glsl"};
            QStringList paths;
            for (const QString &name : names)
                paths << f.shaderPath(name);
            QCOMPARE(f.callsOf([&] { f.toggleSr(); }), setCalls(shaderPresetSettings(paths)));
            QVERIFY(f.srOn());
            QCOMPARE(QDir(f.shaderFolder()).entryList(QDir::Files, QDir::Name), names);
            QCOMPARE(f.engine->properties.value("glsl-shaders"), paths.join(kSep));
        }
    }

    // The cases share one rule: whatever goes wrong while switching on, the full standard map is
    // sent, the switch stays off and the message gives the cause.
    void switchOnFailures()
    {
        {
            // A renderer that keeps another scaler.
            Fixture f;
            // The engine accepts the set but still reports bilinear, so only a read-back can
            // notice it. That is why the whole Lanczos map appears in the log before the standard
            // one.
            f.engine->readBack["scale"] = QStringLiteral("bilinear");
            const QStringList calls = f.callsOf([&] { f.toggleSr(); });
            QCOMPARE(calls, setCalls(lanczosSettings()) + setCalls(standardScalingSettings()));
            QVERIFY(!f.srOn());
            QVERIFY(!f.state->superResolution()->property("busy").toBool());
            QCOMPARE(f.state->message(),
                     QStringLiteral("超分优化启用失败：Bad state: 当前渲染器不支持 EWA Lanczos 超分优化"));
        }
        {
            // A video output that drops the shaders.
            Fixture f;
            // Skipping at this point also leaves out the cases below, although they need no shader
            // files.
            if (!QFile::exists(QStringLiteral(":/assets/shaders/FSRCNNX_x2_8-0-4-1.glsl")))
                QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
            f.preset(1);
            // An empty answer right after a path was set is taken as the sign that the output did
            // not keep the shaders.
            f.engine->readBack["glsl-shaders"] = QString();
            QCOMPARE(f.callsOf([&] { f.toggleSr(); }),
                     setCalls(fsrcnnxMap(f)) + setCalls(standardScalingSettings()));
            QVERIFY(!f.srOn());
            QCOMPARE(f.state->message(),
                     QStringLiteral("超分优化启用失败：Bad state: 当前视频输出不支持 GPU 着色器超分"));
        }
        {
            // The engine refuses a property: stop there.
            Fixture f;
            // The refused property is the fourth of seven in the Lanczos map. The refused call
            // itself is logged, the three after it are not sent, and the standard map goes through
            // in full because it does not contain this property.
            f.engine->failingProperties << QStringLiteral("correct-downscaling");
            QCOMPARE(f.callsOf([&] { f.toggleSr(); }),
                     QStringList({"set scale=ewa_lanczossharp", "set dscale=mitchell",
                                  "set cscale=ewa_lanczossoft", "set correct-downscaling=yes"}) +
                         setCalls(standardScalingSettings()));
            QCOMPARE(f.state->message(),
                     QStringLiteral("超分优化启用失败：Bad state: libmpv 高质量缩放接口不可用"));
            QVERIFY(!f.srOn());
        }
        {
            // The shader copy cannot be written: nothing of the preset is set.
            Fixture f;
            QFile blocker(f.temp.filePath(QStringLiteral("blocked")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            // The root is swapped for a regular file after the player was built, so the case
            // relies on the temp folder being looked up when a copy is needed and not at
            // construction.
            f.platform.temp = blocker.fileName();
            f.preset(2);
            // The standard map is sent even though nothing of the preset had reached the engine;
            // the way back does not depend on how far the attempt got.
            QCOMPARE(f.callsOf([&] { f.toggleSr(); }), setCalls(standardScalingSettings()));
            QVERIFY(f.state->message().startsWith(
                QStringLiteral("超分优化启用失败：Cannot create the shader folder")));
            QVERIFY(!f.srOn());
        }
    }

    void presetChanges()
    {
        if (!QFile::exists(QStringLiteral(":/assets/shaders/FSRCNNX_x2_8-0-4-1.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        Fixture f;
        // Off: only the stored preset changes; the same preset does nothing.
        QCOMPARE(f.callsOf([&] { f.preset(1); }), QStringList());
        QCOMPARE(f.srPreset(), 1);
        // Created only after the first change, so it counts just the signals of a repeated choice.
        QSignalSpy rebuilds(f.state->superResolution(), &ShaderSuperResolutionController::changed);
        f.preset(1);
        QCOMPARE(rebuilds.count(), 0);
        // There are three presets, 0 to 2, so 7 is ignored and the stored choice stays.
        f.preset(7);
        QCOMPARE(f.srPreset(), 1);
        f.preset(0);

        f.toggleSr();
        QVERIFY(f.srOn());
        // On: the new preset's map, without a read-back.
        f.engine->readBack["glsl-shaders"] = QString();
        // The empty read-back would make switching on fail, as switchOnFailures shows. Ending on
        // preset 1 with no message therefore means that a preset change does not look at it.
        QCOMPARE(f.callsOf([&] { f.preset(1); }), setCalls(fsrcnnxMap(f)));
        QCOMPARE(f.srPreset(), 1);
        QVERIFY(f.state->message().isEmpty());

        // A preset that cannot be applied: back to the previous one, in the state and the engine.
        f.engine->failingProperties << QStringLiteral("deband");
        const QStringList calls = f.callsOf([&] { f.preset(0); });
        // Preset 0 is sent up to the refused deband=yes, then preset 1 is put back from its start.
        // That pass stops at deband too, since the refusal goes by name, so no glsl-shaders call
        // appears in either half. Preset 0 never got as far as clearing the shader list, so the
        // chain from preset 1 was not replaced.
        QCOMPARE(calls, QStringList({"set scale=ewa_lanczossharp", "set dscale=mitchell",
                                     "set cscale=ewa_lanczossoft", "set correct-downscaling=yes",
                                     "set sigmoid-upscaling=yes", "set deband=yes", "set scale=bilinear",
                                     "set dscale=mitchell", "set cscale=bilinear", "set sigmoid-upscaling=no",
                                     "set deband=no"}));
        // Even a way back that is itself cut short restores the stored preset and leaves the
        // switch on.
        QCOMPARE(f.srPreset(), 1);
        QVERIFY(f.srOn());
        QVERIFY(!f.state->superResolution()->property("busy").toBool());
        QCOMPARE(f.state->message(), QStringLiteral("超分预设切换失败：Bad state: 着色器接口不可用"));
    }

    void fallbackReopensAndSeeksBack()
    {
        if (!QFile::exists(QStringLiteral(":/assets/shaders/FSRCNNX_x2_8-0-4-1.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        Fixture f;
        f.open(QStringLiteral("/v/clip one.mp4"));
        f.preset(1);
        f.toggleSr();
        f.toggleMemc();
        QVERIFY(f.srOn() && f.memcOn());
        // The position is announced by hand so that the fallback has a place to return to. It is
        // not a whole number of milliseconds, which makes the rounding in the log visible.
        Q_EMIT f.engine->positionChanged(5'250'700us);
        const QStringList calls =
            f.callsOf([&] { f.engine->refuseRendering(QStringLiteral(" vo rejected shader ")); });
        // The order matters: the rejected shaders are cleared before the file is opened again, and
        // interpolation follows the open because it was on. The space in the name appears as %20,
        // and 5250.7 ms is logged as 5250. No shader map follows, as super resolution is off by
        // then.
        QCOMPARE(calls, setCalls(standardScalingSettings()) +
                            QStringList{"open file:///v/clip%20one.mp4 start=5250"} +
                            setCalls(interpolationSettingsFor(60.0)));
        f.engine->settle();
        QCOMPARE(f.engine->currentPosition(), 5'250'700us); // the reopened file starts where it was
        QVERIFY(!f.srOn());
        // The preset falls back to Lanczos as well, so switching on again does not pick the
        // rejected shader.
        QCOMPARE(f.srPreset(), 0);
        QVERIFY(!f.state->playback()->loading());
        QVERIFY(!f.state->playback()->hasError());
        // The engine's text is attached without the spaces that surrounded it.
        QCOMPARE(f.state->message(),
                 QStringLiteral("当前视频输出不支持该 GPU 着色器，已自动关闭。vo rejected shader"));
        // Opening the same file again must not add a second entry to the recent list.
        QCOMPARE(f.state->sources()->recentEntries().size(), 1);

        // With super resolution now off, the next error goes to the stage.
        QCOMPARE(f.callsOf([&] { Q_EMIT f.engine->errorOccurred(QStringLiteral("decoder lost")); }),
                 QStringList());
        QCOMPARE(f.state->playback()->errorText(), QStringLiteral("decoder lost"));
    }

    void fallbackEdgeCases()
    {
        if (!QFile::exists(QStringLiteral(":/assets/shaders/FSRCNNX_x2_8-0-4-1.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        {
            // Position 0: reopened, not seeked.
            Fixture f;
            // No position was announced, so the expected open call below carries no start value.
            f.open(QStringLiteral("http://127.0.0.1/a.m3u8"), MediaKind::network);
            f.preset(1);
            f.toggleSr();
            const QStringList calls = f.callsOf([&] { f.engine->refuseRendering(QStringLiteral("x")); });
            QCOMPARE(calls,
                     setCalls(standardScalingSettings()) + QStringList{"open http://127.0.0.1/a.m3u8"});
        }
        {
            // Nothing loaded: switched off with the message, nothing reopened.
            Fixture f;
            f.preset(1);
            f.toggleSr();
            QCOMPARE(f.callsOf([&] { f.engine->refuseRendering(QStringLiteral("x")); }),
                     setCalls(standardScalingSettings()));
            QVERIFY(!f.srOn());
            QVERIFY(!f.state->playback()->loading());
            QCOMPARE(f.state->message(), QStringLiteral("当前视频输出不支持该 GPU 着色器，已自动关闭。x"));
        }
        {
            // A second error while the fallback runs does not start another one.
            Fixture f;
            f.open(QStringLiteral("/v/a.mp4"));
            f.preset(2);
            f.toggleSr();
            // Clearing the shader list is the last step of the standard map, so the fallback
            // itself triggers this second error from inside its own set call.
            f.engine->errorOnSet = QStringLiteral("glsl-shaders=");
            f.engine->errorText = QStringLiteral("second");
            const QStringList calls = f.callsOf([&] { f.engine->refuseRendering(QStringLiteral("first")); });
            // Counting the open calls shows that only one fallback ran, and the message below
            // still carries the first error's text, not the second's.
            QCOMPARE(calls.filter(QStringLiteral("open ")).size(), 1);
            QCOMPARE(f.state->message(),
                     QStringLiteral("当前视频输出不支持该 GPU 着色器，已自动关闭。first"));
        }
        {
            // The file is gone when it is reopened: the stage shows that, naming it.
            Fixture f;
            f.open(QStringLiteral("/v/a.mp4"));
            f.preset(1);
            f.toggleSr();
            // The file has to go before the error is raised, because the fallback opens it again
            // straight away.
            f.engine->removeMedia(QStringLiteral("/v/a.mp4"));
            f.engine->refuseRendering(QStringLiteral("x"));
            // The state's flow is settled first and the engine after it, so the error text is read
            // only once the failed open could be reported.
            settle(f.state);
            f.engine->settle();
            QVERIFY2(f.state->playback()->errorText().contains(QStringLiteral("/v/a.mp4")),
                     qPrintable(f.state->playback()->errorText()));
            QVERIFY(!f.state->playback()->loading());
            QVERIFY(!f.srOn());
        }
        {
            // A file that fails to play while a shader preset is on is the file's fault: the stage
            // shows it and the preset stays.
            Fixture f;
            f.open(QStringLiteral("/v/a.mp4"));
            f.preset(1);
            f.toggleSr();
            // openMedia is called directly because the open() helper would register the file and
            // make it playable. Title and path differ here, so the check below shows that the
            // error names the path.
            QCoro::waitFor(f.state->openMedia(
                MediaEntry{QStringLiteral("gone"), QStringLiteral("/v/gone.mp4"), MediaKind::local}));
            f.engine->settle();
            QVERIFY(f.srOn());
            QVERIFY2(f.state->playback()->errorText().contains(QStringLiteral("/v/gone.mp4")),
                     qPrintable(f.state->playback()->errorText()));
            QVERIFY(f.state->message().isEmpty());
        }
        {
            // The lanczos preset never falls back: the refusal is only told.
            Fixture f;
            f.open(QStringLiteral("/v/a.mp4"));
            f.toggleSr();
            // A new player starts on preset 0, so super resolution is on without a shader file.
            // There is nothing to fall back from, hence no engine calls, and the text appears as a
            // message instead of a stage error.
            QCOMPARE(f.callsOf([&] { f.engine->refuseRendering(QStringLiteral("bad")); }), QStringList());
            QVERIFY(f.srOn());
            QVERIFY(!f.state->playback()->hasError());
            QCOMPARE(f.state->message(), QStringLiteral("播放出现问题：bad"));
        }
    }

    void reapplyAfterOpenInterpolationFirst()
    {
        if (!QFile::exists(QStringLiteral(":/assets/shaders/FSRCNNX_x2_8-0-4-1.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        Fixture f;
        // With both features off, opening a file sets no property at all.
        QCOMPARE(f.callsOf([&] { f.open(QStringLiteral("/v/a.mp4")); }),
                 QStringList({"open file:///v/a.mp4"}));
        f.preset(1);
        f.toggleSr();
        f.toggleMemc();
        // Both maps are sent again for each opened file, interpolation before the shaders.
        QCOMPARE(f.callsOf([&] { f.open(QStringLiteral("/v/b.mp4")); }),
                 QStringList{"open file:///v/b.mp4"} + setCalls(interpolationSettingsFor(60.0)) +
                     setCalls(fsrcnnxMap(f)));
        // A shader copy that cannot be made fails the open.
        QVERIFY(QFile::remove(f.shaderPath("FSRCNNX_x2_8-0-4-1.glsl")));
        // The folder must be removed first, since a file cannot be created under a name that a
        // directory still holds. With the copy gone as well, the next open has to write it again
        // and runs into the blocking file.
        QVERIFY(QDir(f.shaderFolder()).removeRecursively());
        QFile blocker(f.shaderFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.open(QStringLiteral("/v/c.mp4"));
        QVERIFY(
            f.state->playback()->errorText().startsWith(QStringLiteral("Cannot create the shader folder")));
    }

    // ---- Real-time interpolation ----

    void interpolationSwitch()
    {
        {
            Fixture f;
            // No target was chosen, so this also fixes the default of 60 FPS.
            QCOMPARE(f.callsOf([&] { f.toggleMemc(); }), setCalls(interpolationSettingsFor(60.0)));
            QVERIFY(f.memcOn());
            QVERIFY(!f.state->interpolation()->property("busy").toBool());
            QCOMPARE(f.callsOf([&] { f.toggleMemc(); }), setCalls(interpolationOffSettings()));
            QVERIFY(!f.memcOn());
        }
        {
            // Automatic target: the screen's refresh rate, or "0" while it is unknown.
            Fixture f;
            f.target(std::nullopt);
            // The rate is set after the target was chosen, so it must be read when the switch is
            // turned on. The override is the last entry of the map, which is why looking at the
            // last call is enough.
            f.window.rate = 143.856;
            QCOMPARE(f.callsOf([&] { f.toggleMemc(); }).last(),
                     QStringLiteral("set override-display-fps=143.856"));
        }
        {
            Fixture f;
            f.platform.fakeWindow = nullptr;
            // A target of 0 means automatic, just like nullopt. With no window to ask, the screen
            // rate is unknown and the override is "0".
            f.target(0.0);
            QCOMPARE(f.callsOf([&] { f.toggleMemc(); }).last(), QStringLiteral("set override-display-fps=0"));
        }
        {
            // Output that does not interpolate: back to off, switch unchanged.
            Fixture f;
            // Each set succeeds, so the refusal shows only when the property is read back. The on
            // map is therefore logged in full before the off map.
            f.engine->readBack["interpolation"] = QStringLiteral("no");
            QCOMPARE(f.callsOf([&] { f.toggleMemc(); }),
                     setCalls(interpolationSettingsFor(60.0)) + setCalls(interpolationOffSettings()));
            QVERIFY(!f.memcOn());
            QCOMPARE(f.state->message(),
                     QStringLiteral("MEMC 插帧启用失败：Bad state: 当前视频输出不支持 MEMC 插帧"));
        }
        {
            Fixture f;
            // tscale is third in the on map, so the last two entries are never sent. The off map
            // does not contain it and goes through completely.
            f.engine->failingProperties << QStringLiteral("tscale");
            QCOMPARE(f.callsOf([&] { f.toggleMemc(); }),
                     QStringList({"set interpolation=yes", "set video-sync=display-resample",
                                  "set tscale=oversample"}) +
                         setCalls(interpolationOffSettings()));
            QCOMPARE(f.state->message(),
                     QStringLiteral("MEMC 插帧启用失败：Bad state: libmpv 插帧接口不可用"));
            QVERIFY(!f.memcOn());
            QVERIFY(!f.state->interpolation()->property("busy").toBool());
        }
    }

    void interpolationTarget()
    {
        Fixture f;
        // Off: only stored.
        QCOMPARE(f.callsOf([&] { f.target(144.0); }), QStringList());
        QCOMPARE(f.state->interpolation()->target(), std::optional<double>(144.0));
        QCOMPARE(f.state->interpolation()->targetLabel(), QStringLiteral("144 FPS"));
        QCOMPARE(f.state->interpolation()->targetDetail(), QStringLiteral("目标 144 FPS，受显示器限制"));
        QSignalSpy rebuilds(f.state->interpolation(), &RealtimeInterpolationController::changed);
        f.target(144.0);
        QCOMPARE(rebuilds.count(), 0);

        f.toggleMemc();
        // While interpolation is on, a new target sends the whole map again and not just the
        // override.
        QCOMPARE(f.callsOf([&] { f.target(90.0); }), setCalls(interpolationSettingsFor(90.0)));
        // Automatic while on: the override follows the screen (or is dropped).
        f.window.rate = 60.0;
        QCOMPARE(f.callsOf([&] { f.target(std::nullopt); }),
                 setCalls(interpolationSettingsFor(std::nullopt, 60.0)));
        QCOMPARE(f.state->interpolation()->targetLabel(), QStringLiteral("自动"));
        QCOMPARE(f.state->interpolation()->targetDetail(), QStringLiteral("跟随显示器刷新率"));
        const QVariantList targets = f.state->interpolation()->targets();
        // The first entry is automatic, followed by six fixed rates from 60 up to 240.
        QCOMPARE(targets.size(), 7);
        QCOMPARE(targets[0].toMap().value("label").toString(), QStringLiteral("自动（显示器刷新率）"));
        QVERIFY(targets[0].toMap().value("selected").toBool());
        QCOMPARE(targets[1].toMap().value("label").toString(), QStringLiteral("60 FPS"));
        QCOMPARE(targets[6].toMap().value("value").toDouble(), 240.0);

        // A target that cannot be set: previous target back, in the state and the engine.
        f.engine->failingProperties << QStringLiteral("override-display-fps");
        // The refused override is the last entry of the map, so both the attempt with 120 and the
        // way back to automatic appear in full. The way back ends in 60.000, the rate of the
        // screen.
        QCOMPARE(f.callsOf([&] { f.target(120.0); }),
                 setCalls(interpolationSettingsFor(120.0)) +
                     setCalls(interpolationSettingsFor(std::nullopt, 60.0)));
        QVERIFY(!f.state->interpolation()->target());
        QCOMPARE(f.state->message(),
                 QStringLiteral("MEMC 目标帧率设置失败：Bad state: libmpv 插帧目标帧率接口不可用"));
        QVERIFY(!f.state->interpolation()->property("busy").toBool());

        // Not while the offline interpolation plays.
        f.state->experimentalInterpolation()->adoptOutput(MediaEntry{"clip", "/v/clip.mp4", MediaKind::local},
                                                          QStringLiteral("/tmp/clip-60fps.mp4"), 0us);
        // The request is turned down as a whole: nothing is sent, the target stays automatic, and
        // the message says why.
        QCOMPARE(f.callsOf([&] { f.target(165.0); }), QStringList());
        QVERIFY(!f.state->interpolation()->target());
        QCOMPARE(f.state->message(), QStringLiteral("请先关闭实验性插帧，再修改目标帧率"));
    }

    // ---- FPS badge ----

    void fpsBadgeValue_data()
    {
        // The rows follow one rule. While interpolation runs, the badge shows the lower of the
        // target and the display rate; without a usable one of these, or with it off, it shows the
        // decoded rate, then the container's, then dashes. Offline output shows the target.
        QTest::addColumn<bool>("memc");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<double>("target"); // 0: automatic
        QTest::addColumn<double>("screen"); // 0: unknown
        QTest::addColumn<QString>("displayFps");
        QTest::addColumn<QString>("decodedFps");
        QTest::addColumn<QString>("containerFps");
        QTest::addColumn<QString>("text");
        QTest::newRow("target below the screen") << true << false << 60.0 << 144.0 << ""
                                                 << "24"
                                                 << ""
                                                 << "FPS 60.0";
        QTest::newRow("screen below the target") << true << false << 60.0 << 50.0 << ""
                                                 << "24"
                                                 << ""
                                                 << "FPS 50.0";
        QTest::newRow("screen unknown") << true << false << 60.0 << 0.0 << ""
                                        << "24"
                                        << ""
                                        << "FPS 60.0";
        // The screen's rate is unknown, but the engine reports 48 for the display, which limits
        // the target of 60.
        QTest::newRow("engine display rate") << true << false << 60.0 << 0.0 << "48"
                                             << "24"
                                             << ""
                                             << "FPS 48.0";
        QTest::newRow("automatic") << true << false << 0.0 << 75.0 << ""
                                   << "24"
                                   << ""
                                   << "FPS 75.0";
        // "-nan" does not count as a rate and there is no target either, so the decoded 23.976 is
        // used and rounds to 24.0.
        QTest::newRow("automatic, rate unknown") << true << false << 0.0 << 0.0 << "-nan"
                                                 << "23.976"
                                                 << "25"
                                                 << "FPS 24.0";
        QTest::newRow("off: decoded rate") << false << false << 60.0 << 144.0 << ""
                                           << "23.976"
                                           << "25"
                                           << "FPS 24.0";
        // A decoded rate of 0 counts as unknown, so the container's 25 is shown.
        QTest::newRow("off: container rate") << false << false << 60.0 << 144.0 << ""
                                             << "0"
                                             << "25"
                                             << "FPS 25.0";
        QTest::newRow("off: nothing") << false << false << 60.0 << 144.0 << ""
                                      << ""
                                      << ""
                                      << "FPS --";
        // The finished file plays at its own rate, so neither the display's 60 nor the decoded 24
        // replaces the target of 120.
        QTest::newRow("offline output") << false << true << 120.0 << 60.0 << "60"
                                        << "24"
                                        << ""
                                        << "FPS 120.0";
    }
    void fpsBadgeValue()
    {
        QFETCH(bool, memc);
        QFETCH(bool, offline);
        QFETCH(double, target);
        QFETCH(double, screen);
        QFETCH(QString, displayFps);
        QFETCH(QString, decodedFps);
        QFETCH(QString, containerFps);
        QFETCH(QString, text);
        Fixture f;
        // The target has to be set before the offline output is adopted, because from then on
        // changing it is refused.
        f.target(target);
        if (memc)
            f.toggleMemc();
        if (offline)
            f.state->experimentalInterpolation()->adoptOutput(
                MediaEntry{"clip", "/v/clip.mp4", MediaKind::local}, QStringLiteral("/tmp/clip-60fps.mp4"),
                0us);
        if (screen > 0)
            f.window.rate = screen;
        // The answers must be in place before the badge is shown, since showing it takes the first
        // sample. An empty string stands for a rate the engine does not give.
        f.engine->readBack["display-fps"] = displayFps;
        f.engine->readBack["estimated-vf-fps"] = decodedFps;
        f.engine->readBack["container-fps"] = containerFps;
        f.state->telemetry()->setFpsVisible(true);
        // Retried while the event loop runs, as the first sample need not have arrived when
        // setFpsVisible returns.
        QTRY_COMPARE(f.state->telemetry()->fpsText(), text);
    }

    void fpsBadgePollsWhileShown()
    {
        Fixture f;
        f.engine->readBack["estimated-vf-fps"] = QStringLiteral("24");
        f.engine->valuesChanged();
        QSignalSpy changes(f.state->telemetry(), &TelemetryController::fpsChanged);
        f.state->telemetry()->setFpsVisible(true);
        f.engine->settle();
        QCOMPARE(f.state->telemetry()->fpsForView(), QVariant(24.0));
        f.engine->readBack["estimated-vf-fps"] = QStringLiteral("30");
        f.engine->valuesChanged();
        // 499 ms and then 1 ms pin the polling period at 500 ms: just before it the old 24 is
        // still shown, and at it the new 30.
        f.clock.advance(499ms);
        QCOMPARE(f.state->telemetry()->fps(), std::optional<double>(24.0));
        f.clock.advance(1ms);
        QCOMPARE(f.state->telemetry()->fps(), std::optional<double>(30.0));
        // One signal for the first sample and one for the change from 24 to 30.
        QCOMPARE(changes.count(), 2);
        f.state->telemetry()->setFpsVisible(false);
        QVERIFY(!f.state->telemetry()->fpsForView().isValid());
        QCOMPARE(f.state->telemetry()->fpsText(), QStringLiteral("FPS --"));
        // Hiding the badge must leave no timer of its own in the fake clock. The timer that hides
        // the controls may still be waiting there, so it is allowed for.
        QCOMPARE(f.clock.pending(), 0 + (f.state->controls()->hideTimerPending() ? 1 : 0));
        f.engine->readBack["estimated-vf-fps"] = QStringLiteral("50");
        f.engine->valuesChanged();
        // Two seconds would cover four polls; the badge stays without a value although the engine
        // now offers 50.
        f.clock.advance(2s);
        QVERIFY(!f.state->telemetry()->fps());

        // Switching interpolation refreshes the badge at once.
        f.state->telemetry()->setFpsVisible(true);
        f.engine->settle();
        // With the screen at 144 and the default target of 60 the lower one is 60. The clock is
        // not advanced afterwards, so the new text cannot come from the regular poll.
        f.window.rate = 144.0;
        f.toggleMemc();
        QCOMPARE(f.state->telemetry()->fpsText(), QStringLiteral("FPS 60.0"));
    }

    // ---- Statistics panel ----

    void statisticsPanel()
    {
        Fixture f;
        f.open(QStringLiteral("http://127.0.0.1:9/v.mp4"), MediaKind::network);
        auto &rb = f.engine->readBack;
        // The panel shows total-bytes, 1000, and not the 900 next to it. Below, 87.6 is rounded to
        // 88%, and 12.3456 seconds is shown as 00:12.
        rb["demuxer-cache-state"] = QStringLiteral(R"({"total-bytes":1000,"fw-bytes":900})");
        rb["demuxer-cache-time"] = QStringLiteral("12.3456");
        rb["cache-buffering-state"] = QStringLiteral("87.6");
        rb["estimated-vf-fps"] = QStringLiteral("23.976");
        rb["width"] = QStringLiteral("640");
        rb["height"] = QStringLiteral("360");
        f.engine->valuesChanged();
        f.showStats(true);
        f.engine->settle();
        // First sample after showing: no estimated speed.
        QCOMPARE(f.state->telemetry()->statsTexts(),
                 QStringList({"--", "1000 B · 00:12", "88%", "640 x 360", "24.0 FPS"}));
        // The stored duration is finer than the text: 12345.6 ms is rounded to 12346.
        QCOMPARE(f.state->telemetry()->playbackStats()->cachedDuration, std::optional<milliseconds>(12346ms));

        rb["demuxer-cache-state"] = QStringLiteral(R"({"total-bytes":3048,"file-cache-bytes":4072})");

        f.engine->valuesChanged();
        f.clock.advance(1s);
        // The cache now counts as 4072 bytes, from file-cache-bytes, against 1000 one second
        // earlier. That gives 3072 bytes per second, shown as 3.0 KB/s.
        QCOMPARE(f.state->telemetry()->playbackStats()->cacheSpeed, std::optional<double>(3072.0));
        QCOMPARE(f.state->telemetry()->statsTexts().first(), QStringLiteral("3.0 KB/s"));

        // A shrinking cache: 0 B/s, never negative.
        rb["demuxer-cache-state"] = QStringLiteral(R"({"total-bytes":10})");
        // The picture size needs both numbers, so without a width it becomes "--" even though the
        // height is still known.
        rb.remove("width");
        f.engine->valuesChanged();
        f.clock.advance(1s);
        QCOMPARE(f.state->telemetry()->statsTexts(),
                 QStringList({"0 B/s", "10 B · 00:12", "88%", "--", "24.0 FPS"}));

        // libmpv's own speed wins.
        rb["cache-speed"] = QStringLiteral("2097152");
        f.engine->valuesChanged();
        f.clock.advance(1s);
        // The cache has stayed at 10 bytes, so an estimate would say 0 B/s. 2097152 divided by
        // 1048576 gives the 2.0 shown.
        QCOMPARE(f.state->telemetry()->statsTexts().first(), QStringLiteral("2.0 MB/s"));

        // Hidden again: timer gone, values cleared; shown again: the estimate starts afresh.
        f.showStats(false);
        QVERIFY(!f.state->telemetry()->playbackStats());
        QCOMPARE(f.state->telemetry()->statsTexts(), QStringList({"--", "-- · --", "--", "--", "--"}));
        // Five seconds go by without a new sample, which shows that hiding also ended the polling.
        f.clock.advance(5s);
        QVERIFY(!f.state->telemetry()->playbackStats());
        // The engine's own speed has to go, otherwise it would fill the field and hide that the
        // first sample after showing has no estimate.
        rb.remove("cache-speed");
        f.engine->valuesChanged();
        f.showStats(true);
        f.engine->settle();
        QVERIFY(!f.state->telemetry()->playbackStats()->cacheSpeed);

        // Opening a local file hides the panel.
        f.open(QStringLiteral("/v/local.mp4"));
        // open() uses MediaKind::local unless told otherwise, in contrast to the network stream
        // this test began with.
        QVERIFY(!f.state->telemetry()->property("statsVisible").toBool());
        QVERIFY(!f.state->telemetry()->playbackStats());
    }
};

// Starts a QCoreApplication only, so the tests run without a display. The .moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RealtimeEnhancementTest)
#include "tst_realtime_enhancement.moc"
