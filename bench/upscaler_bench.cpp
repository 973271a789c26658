// Speed of tarn-upscaler as the player runs it (x2, JPEG frames in and out, -j 2:4:4), at
// 320x180 and 640x360 input: frames per second, multiply-adds per second, and both as a share of
// the processor's measured peak.
//
//   upscaler_bench [--frames320 N] [--frames640 N] [--upscaler PATH] [--models DIR]

#include "upscaler_peak.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#define TARN_BENCH_RUSAGE 1
#endif

namespace {

double childCpuSeconds()
{
#if defined(TARN_BENCH_RUSAGE)
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
#else
    return 0;
#endif
}

// Multiply-adds per input pixel, read from the graph: the sum of every convolution's weight count.
double macsPerPixel(const QString &paramPath)
{
    QFile f(paramPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    double total = 0;
    static const QRegularExpression weights(QStringLiteral("(?:^|\\s)6=(\\d+)"));
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Convolution"))
            total += weights.match(QString::fromLatin1(line)).captured(1).toDouble();
    return total;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

bool run(const QString &program, const QStringList &args, QString *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError());
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString upscaler = QStringLiteral(TARN_UPSCALER_PATH);
    QString models = QFileInfo(upscaler).dir().filePath(QStringLiteral("models"));
    QList<QPair<QSize, int>> cases{{QSize(320, 180), 8}, {QSize(640, 360), 4}};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--upscaler"))
            upscaler = args[i + 1];
        else if (args[i] == QLatin1String("--models"))
            models = args[i + 1];
        else if (args[i] == QLatin1String("--frames320"))
            cases[0].second = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--frames640"))
            cases[1].second = args[i + 1].toInt();
    }
    const QString param = models + QStringLiteral("/realesr-animevideov3-x2.param");
    const double perPixel = macsPerPixel(param);
    if (perPixel <= 0) {
        std::fprintf(stderr, "model graph not found: %s (configure with TARN_MODEL_DIR)\n",
                     qPrintable(param));
        return 1;
    }
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));

    std::printf("tarn-upscaler benchmark: realesr-animevideov3 x2, %.0f multiply-adds per input pixel\n",
                perPixel);
    std::printf("cores: %d, load average before: %s\n", cores, qPrintable(loadAverage()));
    const tarn::bench::FmaPeak peak = tarn::bench::measureFmaPeak(cores, 1.0);
    const double machinePeak = peak.perCoreCpu * cores;
    std::printf("peak (measured, %s fp32 FMA on 24 independent registers): %.1f G multiply-adds/s per core, "
                "%.1f G with all %d cores (%.1f G measured at once, wall clock)\n",
                peak.isa, peak.perCoreCpu / 1e9, machinePeak / 1e9, cores, peak.allCoresWall / 1e9);

    QTemporaryDir temp;
    std::printf("\n%-9s %6s %8s %8s %7s %9s %8s %10s %9s %6s\n", "input", "frames", "wall s", "s/frame",
                "fps", "GMAC/s", "of peak", "GMAC/cpu-s", "of core", "cores");
    for (const auto &[size, frames] : cases) {
        const QString dir = temp.filePath(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
        const QString in = dir + QStringLiteral("/frames");
        const QString out = dir + QStringLiteral("/upscaled");
        QDir().mkpath(in);
        QDir().mkpath(out);
        if (!run(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=%1x%2:rate=24").arg(size.width()).arg(size.height()),
                  "-frames:v", QString::number(frames), "-qscale:v", "1", "-qmin", "1", "-qmax", "1",
                  "-start_number", "0", in + QStringLiteral("/%08d.jpg")})) {
            std::fprintf(stderr, "ffmpeg could not make the frames\n");
            return 1;
        }
        const double cpu0 = childCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QString errors;
        if (!run(upscaler,
                 {"-i", in, "-o", out, "-s", "2", "-m", models, "-n", "realesr-animevideov3", "-f", "jpg",
                  "-j", "2:4:4"},
                 &errors)) {
            std::fprintf(stderr, "tarn-upscaler failed: %s\n", qPrintable(errors));
            return 1;
        }
        const double wall = double(clock.nsecsElapsed()) * 1e-9;
        const double cpu = childCpuSeconds() - cpu0;
        const double macs = perPixel * size.width() * size.height() * frames;
        std::printf("%-9s %6d %8.2f %8.3f %7.2f %9.1f %7.0f%% %10.1f %8.0f%% %6.2f\n",
                    qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())), frames, wall,
                    wall / frames, frames / wall, macs / wall / 1e9, 100.0 * macs / wall / machinePeak,
                    cpu > 0 ? macs / cpu / 1e9 : 0.0, cpu > 0 ? 100.0 * macs / cpu / peak.perCoreCpu : 0.0,
                    cpu / wall);
    }
    std::printf("\nload average after: %s\n", qPrintable(loadAverage()));
    std::printf(
        "GMAC/s counts the network's own multiply-adds per second of wall clock, start-up and JPEG\n"
        "decoding/encoding included; 'of peak' divides it by the all-core peak above. GMAC/cpu-s\n"
        "divides by the CPU time the upscaler was given instead ('of core': by one core's peak), which\n"
        "stays meaningful while other programs share the cores.\n");
    return 0;
}
