// CPU cost of each shader super-resolution preset per second of playback, against presets off, on
// one clip in one run. libmpv draws with its own OpenGL window (x11egl); under Xvfb that is Mesa's
// llvmpipe, so the shaders' GPU work shows up as CPU time of this process.
//
//   realtime_enhancement_bench [--seconds N] [--runs N] [--size WxH] [--clip FILE]
//
// The presets are switched through the screen state exactly as the side panel does; each
// measurement seeks back to the start, lets playback settle, then counts this process's user +
// system CPU time against the advance of "time-pos". Dropped frames are printed alongside: a
// preset the rasteriser cannot keep up with drops frames, which caps its CPU figure at what the
// machine has, so the default size is small enough for two cores (--size picks another; the
// window is twice the clip's size, the 2x upscale the shaders are made for).

#include "clips.h"
#include "engine/mpv_engine.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "screen_settle.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/shader_super_resolution_controller.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <vector>

using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A property of the state's engine, read without blocking.
std::optional<QString> mpvProperty(PlayerScreenState &state, const QString &name)
{
    auto *engine = qobject_cast<MpvEngine *>(state.engine());
    if (!engine)
        return std::nullopt;
    return QCoro::waitFor(engine->readProperty(name));
}

double number(PlayerScreenState &state, const QString &name)
{
    return mpvProperty(state, name).value_or(QStringLiteral("0")).toDouble();
}

struct Sample
{
    double cpuPerSecond = 0;
    double dropped = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int seconds = 6;
    int runs = 3;
    QSize size(160, 90);
    QString clip;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--size"))
            size = QSize(args[i + 1].section(u'x', 0, 0).toInt(), args[i + 1].section(u'x', 1, 1).toInt());
        else if (args[i] == QLatin1String("--clip"))
            clip = args[i + 1];
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "Needs an X server (DISPLAY); run under Xvfb.\n");
        return 2;
    }
    if (!QFile::exists(QStringLiteral(":/assets/shaders/Anime4K_Upscale_CNN_x2_M.glsl"))) {
        std::fprintf(stderr, "The build has no shader files (configure with TARN_SHADER_DIR).\n");
        return 2;
    }
    QTemporaryDir dir;
    if (clip.isEmpty()) {
        clip = dir.filePath(QStringLiteral("clip.mp4"));
        if (!makeClip(clip, ClipSpec{seconds + 6, size.width(), size.height(), 24, false, 48})) {
            std::fprintf(stderr, "ffmpeg could not make the clip.\n");
            return 2;
        }
    }

    FakeClock clock;
    FakePlatform platform;
    platform.temp = dir.path();
    PlayerScreenState state(
        [&] {
            MpvEngine::Options options;
            options.tempFolder = dir.path();
            options.extraOptions = {
                {"ao", "null"},
                {"vo", "gpu"},
                {"gpu-context", "x11egl"},
                {"geometry", QStringLiteral("%1x%2").arg(2 * size.width()).arg(2 * size.height())},
                {"keep-open", "yes"}};
            return std::make_unique<MpvEngine>(options);
        },
        &platform, &clock);
    state.initialize(std::nullopt);
    QCoro::waitFor(state.openMedia(MediaEntry{QStringLiteral("clip"), clip, MediaKind::local}));
    if (!QTest::qWaitFor([&] { return state.playback()->isPlaying(); }, 15000)) {
        std::fprintf(stderr, "The clip did not start playing: %s\n", qPrintable(state.message()));
        return 1;
    }

    struct Config
    {
        const char *name;
        int preset; // -1: super resolution off
    };
    const Config configs[] = {{"off", -1}, {"lanczos", 0}, {"fsrcnnx", 1}, {"anime4k", 2}};
    std::map<QString, std::vector<double>> cpu, drops;

    for (int run = 0; run < runs; ++run) {
        for (const Config &config : configs) {
            const bool wantOn = config.preset >= 0;
            if (wantOn)
                QCoro::waitFor(flowOf([&] { state.superResolution()->setPreset(config.preset); }));
            if (state.superResolution()->enabled() != wantOn)
                QCoro::waitFor(flowOf([&] { state.superResolution()->toggle(); }));
            if (state.superResolution()->enabled() != wantOn) {
                std::fprintf(stderr, "%s: could not switch: %s\n", config.name, qPrintable(state.message()));
                return 1;
            }
            state.playback()->seekTo(std::chrono::microseconds(0));
            QTest::qWait(1500); // shaders compiled, pipeline settled
            const double droppedBefore = number(state, QStringLiteral("frame-drop-count")) +
                                         number(state, QStringLiteral("vo-drop-frame-count"));
            const double cpuBefore = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            double played = 0;
            double last = number(state, QStringLiteral("time-pos"));
            while (wall.elapsed() < seconds * 1000) {
                QTest::qWait(250);
                const double now = number(state, QStringLiteral("time-pos"));
                played += std::max(0.0, now - last);
                last = now;
            }
            const double cpuUsed = cpuSeconds() - cpuBefore;
            const double dropped = number(state, QStringLiteral("frame-drop-count")) +
                                   number(state, QStringLiteral("vo-drop-frame-count")) - droppedBefore;
            if (played <= 0) {
                std::fprintf(stderr, "%s: playback did not advance\n", config.name);
                return 1;
            }
            cpu[config.name].push_back(cpuUsed / played);
            drops[config.name].push_back(dropped / played);
            std::fprintf(
                stderr, "run %d %-8s cpu %.3f s/s, %.1f dropped/s, passes: %s\n", run + 1, config.name,
                cpuUsed / played, dropped / played,
                qPrintable(mpvProperty(state, QStringLiteral("glsl-shaders")).value_or(QString()).isEmpty()
                               ? QStringLiteral("no user shaders")
                               : QStringLiteral("user shaders loaded")));
        }
    }

    const double base = median(cpu["off"]);
    std::printf("\nShader super resolution, %dx%d clip in a %dx%d window, median of %d runs of %d s:\n",
                size.width(), size.height(), 2 * size.width(), 2 * size.height(), runs, seconds);
    std::printf("%-10s %18s %14s %16s\n", "preset", "CPU s / play s", "vs off", "dropped / s");
    for (const Config &config : configs) {
        const double value = median(cpu[config.name]);
        std::printf("%-10s %18.3f %13.2fx %16.1f\n", config.name, value, base > 0 ? value / base : 0.0,
                    median(drops[config.name]));
    }
    state.dispose();
    return 0;
}
