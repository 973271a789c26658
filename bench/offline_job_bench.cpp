// The whole AI upscaling job as the player runs it (extract, upscale, encode; the service with
// ffmpeg and tarn-upscaler beside this program) on generated 640x360 clips of three kinds:
//  - box:   a still background with a 40x20 box moving 5 pixels a frame;
//  - held:  animation drawn on threes (each picture held for three frames);
//  - noise: every pixel new in every frame (nothing to reuse), also run with reuse off.
// The clips are encoded losslessly, so repeated pictures and regions decode to the same bytes.
// For each: seconds of work per second of video, per stage and in all, the upscaler's reuse
// counts, how soon the time left showed and where the bar then stood against the frames done.
//
//   offline_job_bench [--seconds S] [--kinds box,held,noise]

#include "core/ai_super_resolution_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

using namespace tarn;

namespace {

QString g_reuseLine; // the upscaler's -v line that counts what it reused

void keepReuseLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String(" reused ")))
        g_reuseLine = message.section(QStringLiteral("; "), 1);
    if (type != QtInfoMsg && type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("unknown");
}

bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool makeClip(const QString &kind, const QString &path, int seconds, const QString &dir)
{
    const QString d = QString::number(seconds);
    const QStringList audio{"-f", "lavfi", "-i", "sine=frequency=440:duration=" + d};
    // Lossless, so that what the generator held still decodes to the same bytes (a lossy encoder
    // may touch a repeated picture slightly, and then only regions, not pictures, are reused).
    const QStringList encode{"-c:v",    "libx264", "-preset", "veryfast",  "-qp", "0", "-pix_fmt",
                             "yuv420p", "-c:a",    "aac",     "-shortest", "-t",  d,   path};
    if (kind == QLatin1String("box")) {
        const QString background = QDir(dir).filePath(QStringLiteral("background.png"));
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=1", "-frames:v", "1", background}))
            return false;
        return ffmpeg(QStringList{"-loop", "1", "-framerate", "24", "-i", background, "-f", "lavfi", "-i",
                                  "color=c=red:s=40x20:r=24"} +
                      audio +
                      QStringList{"-filter_complex", "[0:v][1:v]overlay=x='40+mod(5*n,560)':y=150:shortest=1",
                                  "-map", "2:a"} +
                      encode);
    }
    const QString source = kind == QLatin1String("held")
                               ? QStringLiteral("testsrc2=size=640x360:rate=8,fps=24")
                               : QStringLiteral("color=c=gray:s=640x360:r=24,noise=alls=100:allf=t+u");
    return ffmpeg(QStringList{"-f", "lavfi", "-i", source} + audio + encode);
}

struct Outcome
{
    bool ok = false;
    double total = 0, extract = 0, upscale = 0, encode = 0;
    std::optional<double> firstEstimateAt; // seconds after the start
    double barAtEstimate = 0, shareAtEstimate = 0;
    QString estimate;
    QString reuse;
};

Outcome runJob(const QString &clip, int seconds)
{
    AiSuperResolutionService service;
    Outcome o;
    QElapsedTimer clock;
    clock.start();
    double upscaleStart = -1, encodeStart = -1;
    static const QRegularExpression counted(QStringLiteral(R"(^Real-ESRGAN (\d+)/(\d+) · (.*)$)"));
    const ProgressCallback onProgress = [&](std::optional<double> fraction, const QString &status) {
        const double now = double(clock.nsecsElapsed()) / 1e9;
        if (upscaleStart < 0 && status.startsWith(QLatin1String("Real-ESRGAN")))
            upscaleStart = now;
        if (encodeStart < 0 && upscaleStart >= 0 && !status.startsWith(QLatin1String("Real-ESRGAN")))
            encodeStart = now;
        const QRegularExpressionMatch m = counted.match(status);
        if (!o.firstEstimateAt && m.hasMatch()) {
            o.firstEstimateAt = now;
            o.barAtEstimate = fraction.value_or(-1);
            o.shareAtEstimate = m.captured(1).toDouble() / m.captured(2).toDouble();
            o.estimate = m.captured(3);
        }
    };
    g_reuseLine.clear();
    try {
        const auto result = QCoro::waitFor(
            service.enhance(std::chrono::seconds(seconds), onProgress, clip, QStringLiteral("bench"), 24.0));
        service.deleteOutput(result.outputPath);
        o.ok = true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "job failed: %s\n", e.what());
        return o;
    }
    o.total = double(clock.nsecsElapsed()) / 1e9;
    o.extract = upscaleStart;
    o.upscale = encodeStart - upscaleStart;
    o.encode = o.total - encodeStart;
    o.reuse = g_reuseLine;
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(keepReuseLine);
    int seconds = 4;
    QStringList kinds{"box", "held", "noise"};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--kinds"))
            kinds = args[i + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    QTemporaryDir dir;
    std::printf("AI upscaling job, 640x360 at 24 fps, %d s clips; load average before: %s\n", seconds,
                qPrintable(loadAverage()));
    std::printf("%-14s %8s %8s %8s %8s  %-22s %s\n", "clip", "s/s all", "extract", "upscale", "encode",
                "first time left", "reuse");
    for (const QString &kind : kinds) {
        const QString clip = QDir(dir.path()).filePath(kind + QStringLiteral(".mp4"));
        if (!makeClip(kind, clip, seconds, dir.path())) {
            std::fprintf(stderr, "ffmpeg could not make the %s clip\n", qPrintable(kind));
            return 1;
        }
        QList<std::pair<QString, bool>> runs{{kind, true}};
        if (kind == QLatin1String("noise"))
            runs.append({kind + QStringLiteral(" no reuse"), false});
        for (const auto &[name, reuse] : runs) {
            qputenv("TARN_UPSCALER_REUSE", reuse ? "1" : "0");
            const Outcome o = runJob(clip, seconds);
            if (!o.ok)
                return 1;
            const QString first = o.firstEstimateAt ? QStringLiteral("%1 s, bar %2% at %3% done")
                                                          .arg(*o.firstEstimateAt, 0, 'f', 1)
                                                          .arg(o.barAtEstimate * 100, 0, 'f', 1)
                                                          .arg(o.shareAtEstimate * 100, 0, 'f', 1)
                                                    : QStringLiteral("never");
            std::printf("%-14s %8.2f %8.3f %8.2f %8.3f  %-22s %s\n", qPrintable(name), o.total / seconds,
                        o.extract / seconds, o.upscale / seconds, o.encode / seconds, qPrintable(first),
                        qPrintable(o.reuse));
            if (o.firstEstimateAt)
                std::printf("%-14s first estimate: %s\n", "", qPrintable(o.estimate));
        }
    }
    qunsetenv("TARN_UPSCALER_REUSE");
    std::printf("load average after: %s\n", loadAverage().toLatin1().constData());
    std::printf(
        "s/s: seconds of work per second of video (all stages, then each). The upscaler runs on every\n"
        "core this program may use: pin it with taskset to compare core counts.\n");
    return 0;
}
