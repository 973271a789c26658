// Speed of tarn-upscaler as the player runs it (x2, JPEG frames in and out, -j 2:4:4), at
// 320x180 and 640x360 input, for every path this processor runs: seconds per frame, multiply-adds
// per second, and that as a share of the path's own measured peak. The paths take turns on the
// same frames (the order reversed every other round), several rounds, and the medians count, so
// a burst of load from other programs on a shared machine hits every path alike. The speed-up
// against the FP32 path is the median of each round's own ratio, from wall clock and from CPU time.
//
// Then the fastest path on 640x360 noise pinned to 1, 2 and all of the cores this program may
// use: seconds per frame, the speed-up over one core, and the multiply-adds per core against
// one core's peak (how well the work spreads over the cores).
// Every run computes every frame in full (TARN_UPSCALER_REUSE=0): this measures the kernels.
//
//   upscaler_bench [--frames320 N] [--frames640 N] [--rounds N] [--paths a,b,...]
//                  [--scaling-frames N] [--upscaler PATH] [--models DIR]

#include "upscaler_peak.h"
#include "usable_cores.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#define TARN_BENCH_RUSAGE 1
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace {

double childCpuSeconds()
{
#if defined(TARN_BENCH_RUSAGE)
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    // Seconds and microseconds are summed apart and joined as doubles, so the two microsecond
    // parts may pass one million together without a carry: 1 s 700000 us plus 0 s 600000 us gives
    // 1 + 1.3 = 2.3.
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
    // The group in front of the 6 demands a line start or white space, so a key such as 16= cannot
    // match. A layer line holding "0=64 1=3 6=1728" adds 1728; one without the key captures an
    // empty string, which converts to 0.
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
    // Keeps the first three space-separated fields: "0.52 0.58 0.59 1/467 12345" becomes "0.52
    // 0.58 0.59".
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The processors this program may run on, by number (empty where that cannot be read).
QStringList allowedCpus()
{
    // The numbers may have gaps, for example 0, 2, 4 under a restricted affinity mask. They are
    // kept as text because main() joins them into the processor list for taskset. An empty list
    // makes main() skip the scaling table.
    QStringList cpus;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set))
                cpus << QString::number(i);
#endif
    return cpus;
}

// Runs one program to its end, with no time limit, and succeeds only on a normal exit with code 0;
// a program that cannot be started counts as a failure. `errors` receives the standard error text
// on success too, which is how main() reads the upscaler's verbose output. An empty `path` leaves
// the kernel choice to the inherited environment.
bool run(const QString &program, const QStringList &args, QString *errors = nullptr, const QString &path = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARN_UPSCALER_REUSE"), QStringLiteral("0"));
    if (!path.isEmpty())
        env.insert(QStringLiteral("TARN_UPSCALER_KERNELS"), path);
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError());
    return ok;
}

// The processor's flags that decide the paths, as the kernel lists them.
QString cpuFlags()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    QStringList wanted;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("flags")) {
            for (const QByteArray &flag : line.mid(line.indexOf(':') + 1).simplified().split(' '))
                if (flag == "avx2" || flag == "fma" || flag == "avx512f" || flag == "avx512_bf16" ||
                    flag.startsWith("amx"))
                    wanted << QString::fromLatin1(flag);
            // The kernel repeats the flags line for each logical processor, so the first one is
            // enough; going on would list every flag many times.
            break;
        }
    return wanted.join(QLatin1Char(' '));
}

QString cpuModel()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("model name"))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
    return QStringLiteral("unknown");
}

// One input size of the benchmark. The frame count comes from the defaults or the command line;
// the two folders stay empty until main() has created them. The width also serves as part of the
// key under which timings are stored, so two cases must not share a width.
struct Case
{
    QSize size;
    int frames = 0;
    QString in, out;
};

// Seconds for one complete upscaler process over all frames of a case, not per frame; the division
// by the frame count happens when the table is printed.
struct Timing
{
    double wall = 0;
    double cpu = 0;
};

// Takes its list by value because sorting would otherwise disturb the caller's round order. An
// even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3. An empty list gives 0.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString upscaler = QStringLiteral(TARN_UPSCALER_PATH);
    // Worked out from the built-in upscaler path before the options are read, so --upscaler alone
    // does not move the models folder; --models does.
    QString models = QFileInfo(upscaler).dir().filePath(QStringLiteral("models"));
    QList<Case> cases{{QSize(320, 180), 8, {}, {}}, {QSize(640, 360), 4, {}, {}}};
    int rounds = 5;
    int scalingFrames = 8;
    QStringList paths;
    const QStringList args = app.arguments();
    // Options are read strictly in pairs of name and value. An unknown name is skipped along with
    // its value, and a last name without a value is ignored. Text that is not a number converts to
    // 0, which the lower bounds turn into 1 frame or 1 round, or into 0 scaling frames, which
    // switches that part off.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--upscaler"))
            upscaler = args[i + 1];
        else if (args[i] == QLatin1String("--models"))
            models = args[i + 1];
        else if (args[i] == QLatin1String("--frames320"))
            cases[0].frames = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--frames640"))
            cases[1].frames = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--paths"))
            paths = args[i + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (args[i] == QLatin1String("--scaling-frames"))
            scalingFrames = std::max(0, args[i + 1].toInt());
    }
    const QString param = models + QStringLiteral("/realesr-animevideov3-x2.param");
    const double perPixel = macsPerPixel(param);
    // Zero means that the graph could not be opened or held no convolution weights. Every rate
    // below is a multiple of this number, so there is nothing to report without it.
    if (perPixel <= 0) {
        std::fprintf(stderr, "model graph not found: %s (configure with TARN_MODEL_DIR)\n",
                     qPrintable(param));
        return 1;
    }
    const int cores = tarn::upscaler::usableCores();

    QTemporaryDir temp;
    // Taken by reference, since the folders stored here are needed again in the timed rounds.
    // Frames are made once per size, before any clock starts, and every path then reads the same
    // files.
    for (Case &c : cases) {
        const QString dir = temp.filePath(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()));
        c.in = dir + QStringLiteral("/frames");
        c.out = dir + QStringLiteral("/upscaled");
        QDir().mkpath(c.in);
        QDir().mkpath(c.out);
        if (!run(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=%1x%2:rate=24").arg(c.size.width()).arg(c.size.height()),
                  "-frames:v", QString::number(c.frames), "-qscale:v", "1", "-qmin", "1", "-qmax", "1",
                  "-start_number", "0", c.in + QStringLiteral("/%08d.jpg")})) {
            std::fprintf(stderr, "ffmpeg could not make the frames\n");
            return 1;
        }
    }

    // The paths this processor runs, as the upscaler itself reports them.
    QString verbose;
    // One picture is upscaled with -v to obtain the list of paths. Numbering started at 0 with
    // eight digits, so the first frame is 00000000.jpg. No path is passed, so this call does not
    // force a kernel.
    if (!run(upscaler,
             {"-i", cases[0].in + QStringLiteral("/00000000.jpg"), "-o",
              temp.filePath(QStringLiteral("probe.png")), "-s", "2", "-m", models, "-v"},
             &verbose)) {
        std::fprintf(stderr, "tarn-upscaler failed: %s\n", qPrintable(verbose));
        return 1;
    }
    static const QRegularExpression runsLine(QStringLiteral("this processor runs: ([\\w, ]+)\\)"));
    // The text "this processor runs: amx, avx512, avx2)" yields three names. If the line is not
    // found the capture is empty and so is the list, because empty parts are dropped.
    const QStringList available =
        runsLine.match(verbose).captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    if (paths.isEmpty())
        paths = available;

    std::printf("tarn-upscaler benchmark: realesr-animevideov3 x2, %.0f multiply-adds per input pixel\n",
                perPixel);
    std::printf("processor: %s; %d cores; flags: %s\n", qPrintable(cpuModel()), cores,
                qPrintable(cpuFlags()));
    std::printf("paths this processor runs: %s\n", qPrintable(available.join(QLatin1String(", "))));
    std::printf("load average before: %s\n\n", qPrintable(loadAverage()));

    QMap<QString, tarn::bench::Peak> peaks;
    for (const QString &path : paths) {
        // Peaks are taken before the timed rounds, with one thread per usable core, so the loops
        // never compete with an upscaler run. A path without a loop is still stored, with
        // `measured` false, and its share-of-peak columns then show a dash.
        const tarn::bench::Peak peak = tarn::bench::measurePeak(path.toLatin1().constData(), cores, 0.5);
        peaks.insert(path, peak);
        if (peak.measured)
            std::printf("peak %-11s (%s on independent registers): %7.1f G multiply-adds/s per core, "
                        "%7.1f G on all %d cores at once\n",
                        qPrintable(path), peak.instruction, peak.perCoreCpu / 1e9, peak.allCoresWall / 1e9,
                        cores);
        else
            std::printf("peak %-11s: no measuring loop in this build or processor\n", qPrintable(path));
    }

    // Every path on every size in turn, `rounds` times, every other round in reverse order.
    QMap<QString, QList<Timing>> runs;
    for (int round = 0; round < rounds; ++round)
        for (const Case &c : cases)
            for (int i = 0; i < paths.size(); ++i) {
                // With three paths, even rounds run 0, 1, 2 and odd rounds 2, 1, 0, so no path
                // keeps the advantage or the cost of always coming first.
                const QString &path = paths[round % 2 ? paths.size() - 1 - i : i];
                const double cpu0 = childCpuSeconds();
                QElapsedTimer clock;
                clock.start();
                QString errors;
                if (!run(upscaler,
                         {"-i", c.in, "-o", c.out, "-s", "2", "-m", models, "-n", "realesr-animevideov3",
                          "-f", "jpg", "-j", "2:4:4"},
                         &errors, path)) {
                    std::fprintf(stderr, "tarn-upscaler (%s) failed: %s\n", qPrintable(path),
                                 qPrintable(errors));
                    return 1;
                }
                // Keys look like "avx512@320". Braces evaluate left to right, so the wall clock is
                // read before the CPU total. run() has already waited for the child, so its whole
                // CPU time is in the difference. Entries are appended once per round, which makes
                // the list index equal the round number.
                runs[path + QLatin1Char('@') + QString::number(c.size.width())].append(
                    Timing{double(clock.nsecsElapsed()) * 1e-9, childCpuSeconds() - cpu0});
            }

    std::printf("\nmedians of %d rounds\n%-11s %-9s %6s %8s %7s %9s %8s %10s %8s %6s %9s %9s\n", rounds,
                "path", "input", "frames", "s/frame", "fps", "GMAC/s", "of peak", "GMAC/cpu-s", "of core",
                "cores", "vs avx512", "cpu vs");
    for (const Case &c : cases) {
        // Empty when avx512 is not among the chosen paths; both ratio columns then show a dash for
        // every row.
        const QList<Timing> fp32 = runs.value(QStringLiteral("avx512@") + QString::number(c.size.width()));
        for (const QString &path : paths) {
            const QList<Timing> mine = runs.value(path + QLatin1Char('@') + QString::number(c.size.width()));
            QList<double> walls, cpus, wallRatios, cpuRatios;
            for (qsizetype r = 0; r < mine.size(); ++r) {
                walls << mine[r].wall;
                cpus << mine[r].cpu;
                // Index r is the same round in both lists, so each ratio compares runs made close
                // together. The baseline is on top, so above 1 means faster than avx512: 2.0 s
                // against 1.0 s gives 2.00x, and avx512 against itself gives 1.00x.
                if (r < fp32.size()) {
                    wallRatios << fp32[r].wall / mine[r].wall;
                    if (mine[r].cpu > 0)
                        cpuRatios << fp32[r].cpu / mine[r].cpu;
                }
            }
            const Timing t{median(walls), median(cpus)};
            const tarn::bench::Peak peak = peaks.value(path);
            // Work of one whole run. For 320x180 and 8 frames that is 460800 input pixels times
            // the multiply-adds per pixel, to match the timings, which also cover all frames.
            const double macs = perPixel * c.size.width() * c.size.height() * c.frames;
            const double rate = macs / t.wall;
            const double cpuRate = t.cpu > 0 ? macs / t.cpu : 0.0;
            // The divisor is the single-thread peak times the cores, not the measured all-core
            // figure: 600 G/s on 4 cores with a peak of 200 G each shows 75%.
            const QString ofPeak =
                peak.measured ? QStringLiteral("%1%").arg(100.0 * rate / (peak.perCoreCpu * cores), 0, 'f', 0)
                              : QStringLiteral("-");
            const QString ofCore =
                peak.measured && cpuRate > 0
                    ? QStringLiteral("%1%").arg(100.0 * cpuRate / peak.perCoreCpu, 0, 'f', 0)
                    : QStringLiteral("-");
            const auto ratio = [](const QList<double> &r) {
                return r.isEmpty() ? QStringLiteral("-") : QStringLiteral("%1x").arg(median(r), 0, 'f', 2);
            };
            // CPU time over wall time is the average number of cores kept busy: 12 CPU-seconds in
            // 3 s of wall clock prints 4.00. The temporary strings behind qPrintable live until
            // the end of this statement, so the pointers stay valid for the call.
            std::printf("%-11s %-9s %6d %8.3f %7.2f %9.1f %8s %10.1f %8s %6.2f %9s %9s\n", qPrintable(path),
                        qPrintable(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height())),
                        c.frames, t.wall / c.frames, c.frames / t.wall, rate / 1e9, qPrintable(ofPeak),
                        cpuRate / 1e9, qPrintable(ofCore), t.cpu / t.wall, qPrintable(ratio(wallRatios)),
                        qPrintable(ratio(cpuRatios)));
        }
    }
    // The fastest path pinned to 1, 2 and all cores, on frames with nothing to share.
    const QStringList cpus = allowedCpus();
    // The first name in the list is the one tested, so the order given to --paths decides it. With
    // an empty list the lookup yields a default Peak, whose `measured` is false, and the section
    // is skipped.
    const tarn::bench::Peak peak = peaks.value(paths.value(0));
    if (scalingFrames > 0 && !cpus.isEmpty() && peak.measured) {
        const QString noise = temp.filePath(QStringLiteral("noise"));
        const QString noiseOut = temp.filePath(QStringLiteral("noise-out"));
        QDir().mkpath(noise);
        QDir().mkpath(noiseOut);
        // The t in the noise flags makes the pattern change from frame to frame, so neighbouring
        // frames differ as well as neighbouring areas.
        if (!run(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "color=c=gray:s=640x360:r=24,noise=alls=100:allf=t+u", "-frames:v",
                  QString::number(scalingFrames), "-qscale:v", "1", "-qmin", "1", "-qmax", "1",
                  "-start_number", "0", noise + "/%08d.jpg"})) {
            std::fprintf(stderr, "ffmpeg could not make the noise frames\n");
            return 1;
        }
        std::printf("\n%s on %d noise frames of 640x360, pinned with taskset (load average %s)\n%6s %8s %8s "
                    "%9s %11s %9s %11s %9s\n",
                    qPrintable(paths.value(0)), scalingFrames, qPrintable(loadAverage()), "cores", "s/frame",
                    "speed-up", "cpu/wall", "GMAC/s/core", "of peak", "GMAC/cpu-s", "of core");
        double oneCore = 0;
        QList<int> counts{1, 2, int(cpus.size())};
        // Removes neighbouring repeats: 8 processors give 1, 2, 8, while 2 processors give 1, 2
        // rather than 1, 2, 2.
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        for (const int count : counts) {
            if (count > cpus.size())
                continue;
            const double cpu0 = childCpuSeconds();
            QElapsedTimer clock;
            clock.start();
            QString errors;
            // taskset passes its environment on to the upscaler, so the variables set by run()
            // still apply. The list is the first `count` allowed processors, for example "0,1".
            if (!run(QStringLiteral("taskset"),
                     {"-c", QStringList(cpus.mid(0, count)).join(QLatin1Char(',')), upscaler, "-i", noise,
                      "-o", noiseOut, "-s", "2", "-m", models, "-n", "realesr-animevideov3", "-f", "jpg",
                      "-j", "2:4:4"},
                     &errors, paths.value(0))) {
                std::fprintf(stderr, "tarn-upscaler on %d cores failed: %s\n", count, qPrintable(errors));
                return 1;
            }
            const double wall = double(clock.nsecsElapsed()) * 1e-9;
            const double cpu = childCpuSeconds() - cpu0;
            // The single-core run comes first in the list, so its time is known before the rows
            // that divide by it; its own row prints 1.00x.
            if (count == 1)
                oneCore = wall;
            // Dividing by the core count as well shows how much is lost in spreading the work: a
            // speed-up of 1.80x on two cores leaves each at 90% of the one-core rate.
            const double perCore = perPixel * 640.0 * 360.0 * scalingFrames / wall / count;
            const double perCpuSecond = cpu > 0 ? perPixel * 640.0 * 360.0 * scalingFrames / cpu : 0.0;
            std::printf("%6d %8.3f %8s %9.2f %11.1f %8.0f%% %11.1f %8.0f%%\n", count, wall / scalingFrames,
                        oneCore > 0 ? qPrintable(QStringLiteral("%1x").arg(oneCore / wall, 0, 'f', 2)) : "-",
                        cpu / wall, perCore / 1e9, 100.0 * perCore / peak.perCoreCpu, perCpuSecond / 1e9,
                        100.0 * perCpuSecond / peak.perCoreCpu);
        }
    }

    std::printf("\nload average after: %s\n", qPrintable(loadAverage()));
    std::printf(
        "GMAC/s counts the network's own multiply-adds per second of wall clock, start-up and JPEG\n"
        "decoding/encoding included; 'of peak' divides it by the path's peak per core times the cores.\n"
        "GMAC/cpu-s divides by the CPU time the upscaler was given instead ('of core': by one core's\n"
        "peak), which stays meaningful while other programs share the cores. 'vs avx512' is the\n"
        "frames per second against the AVX-512 FP32 path on the same frames, the median of the\n"
        "rounds' own ratios; 'cpu vs' the same from CPU time, the steadier one under load.\n");
    return 0;
}
