// Direct download of a large file over loopback: MediaDownloadService against curl, the
// service's resident memory during the download, and the longest time the event loop (the UI
// thread, in the player) was held up meanwhile. Usage: download_bench [MiB ...] (default 128 1024).

#include "core/download_service.h"
#include "loopback_server.h"
#include "offline_tools_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace tarn;

namespace {

// Resident set size in KiB ("VmRSS" of /proc/self/status); 0 where unavailable.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line looks like "VmRSS:    5120 kB": mid(6) drops the label, trimmed() the padding
    // around the rest, and the first word left is 5120.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

double mibPerSecond(qint64 bytes, qint64 ms)
{
    // 128 MiB in 64 ms gives 128 / 0.064 = 2000 MiB/s. A run too short for the millisecond clock
    // counts as 0 instead of dividing by zero.
    return ms > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ms) / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<qint64> sizesMiB;
    for (const QString &arg : app.arguments().mid(1))
        sizesMiB.append(arg.toLongLong());
    if (sizesMiB.isEmpty())
        sizesMiB = {128, 1024};

    QTemporaryDir served;
    // Downloads land under the working directory, the served files in the system's temporary
    // folder, so the two may be on different disks.
    QTemporaryDir out(QDir::currentPath() + QStringLiteral("/download-bench-XXXXXX"));
    test::LoopbackServer server(served.path());
    if (!server.isRunning()) {
        std::fprintf(stderr, "loopback server did not start\n");
        return 1;
    }
    QNetworkAccessManager network;
    MediaDownloadService service(&network, [](const QString &) { return std::optional<QString>(); });

    std::printf("%-8s %12s %12s %8s %14s %14s %12s\n", "size", "curl MiB/s", "ours MiB/s", "ratio",
                "RSS before", "RSS peak", "longest gap");
    for (const qint64 mib : sizesMiB) {
        const qint64 bytes = mib * 1024 * 1024;
        const QString name = QStringLiteral("file-%1.bin").arg(mib);
        {
            QFile file(QDir(served.path()).filePath(name));
            // resize() sets the length without writing the data from here, and the new bytes read
            // as zeros. The enclosing block closes the file before anything requests it.
            if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
                std::fprintf(stderr, "cannot make the %lld MiB file\n", mib);
                return 1;
            }
        }
        const QString url = server.url(QLatin1Char('/') + name);

        QElapsedTimer timer;
        // Started before the process, so curl's time includes its launch.
        timer.start();
        QProcess curl;
        // With -f an HTTP error gives a non-zero exit code, so an error page is not timed as a
        // download.
        curl.start(QStringLiteral("curl"), {"-s", "-f", "-o", QDir(out.path()).filePath("curl.bin"), url});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const qint64 curlMs = timer.elapsed();
        QFile::remove(QDir(out.path()).filePath("curl.bin"));

        // curl ran as a separate process, so its memory is not part of this baseline.
        const qint64 before = residentKiB();
        qint64 peak = before;
        // A 5 ms timer: the longest time between two of its ticks is the longest stall.
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        // restart() returns the time since the previous tick and begins the next interval. An
        // unhindered loop therefore shows about 5 ms, not 0, and one blocked for 40 ms shows about
        // 40.
        QObject::connect(&ticker, &QTimer::timeout,
                         [&]() { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
        sinceTick.start();
        ticker.start(5);
        timer.restart();
        // Memory is sampled only when the service reports progress, so the peak is the highest of
        // those samples.
        const auto outcome = test::await(service.download(
            [&](std::optional<double>, const QString &) { peak = std::max(peak, residentKiB()); }, out.path(),
            url, QStringLiteral("ours")));
        const qint64 oursMs = timer.elapsed();
        ticker.stop();
        // The size check also rejects a download that reports success but is cut short.
        if (!outcome.value || QFileInfo(outcome.value->path).size() != bytes) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(outcome.errorText()));
            return 1;
        }
        // Both copies go before the next size, so disk use does not add up over the sizes.
        QFile::remove(outcome.value->path);
        QFile::remove(QDir(served.path()).filePath(name));

        const double curlRate = mibPerSecond(bytes, curlMs);
        const double oursRate = mibPerSecond(bytes, oursMs);
        // The ratio is ours over curl: 600 against 800 MiB/s prints 0.75, and above 1 the service
        // was faster.
        std::printf("%-8s %12.1f %12.1f %8.2f %11lld KiB %11lld KiB %9lld ms\n",
                    qPrintable(QString::number(mib) + " MiB"), curlRate, oursRate,
                    curlRate > 0 ? oursRate / curlRate : 0.0, before, peak, longestGapMs);
        std::fflush(stdout);
    }
    return 0;
}
