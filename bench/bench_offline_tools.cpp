// Wall time of the offline tool services against the bare ffmpeg command lines they run:
//  - a seek-preview picture of a local 1080p clip (ThumbnailService::thumbnailAt, fresh bucket);
//  - the experimental interpolation job on a 3 s 640x360 clip (all encoder attempts included).
// Usage: bench_offline_tools [repetitions, default 5]. Prints medians in milliseconds.

#include "clips.h"
#include "core/experimental_interpolation_service.h"
#include "core/thumbnail_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double runBare(const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForFinished(-1);
    if (ffmpeg.exitCode() != 0)
        std::fprintf(stderr, "bare ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
    return double(timer.nsecsElapsed()) / 1e6;
}

template <typename T> QCoro::Task<bool> succeeds(QCoro::Task<T> task)
{
    try {
        co_await task;
        co_return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        co_return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    QTemporaryDir dir;
    const QString clip1080 = QDir(dir.path()).filePath("clip1080.mp4");
    const QString clip360 = QDir(dir.path()).filePath("clip360.mp4");
    if (!test::makeClip(
            clip1080, {.seconds = 10, .width = 1920, .height = 1080, .fps = 24, .audio = false, .gop = 48}) ||
        !test::makeClip(clip360,
                        {.seconds = 3, .width = 640, .height = 360, .fps = 24, .audio = true, .gop = 48})) {
        std::fprintf(stderr, "could not make the clips\n");
        return 1;
    }

    // Thumbnails: each repetition asks a fresh bucket, so every call runs ffmpeg once.
    std::vector<double> service;
    std::vector<double> bare;
    ThumbnailService thumbnails(bundledToolFinder(), dir.path());
    for (int i = 0; i < repetitions; ++i) {
        const auto position = std::chrono::milliseconds(1250 + (i % 3) * 4000);
        thumbnails.clearCache();
        QElapsedTimer timer;
        timer.start();
        const auto picture = QCoro::waitFor(thumbnails.thumbnailAt(position, clip1080));
        service.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!picture)
            std::fprintf(stderr, "no thumbnail\n");
        const QString out = QDir(dir.path()).filePath("bare.png");
        bare.push_back(runBare(ThumbnailService::ffmpegArguments(position, clip1080, out)));
    }
    std::printf("thumbnail 1080p: service median %.0f ms, bare ffmpeg median %.0f ms (%d runs)\n",
                median(service), median(bare), repetitions);

    // Interpolation: the whole job (with the two hardware attempts that this ffmpeg lacks) against
    // the software attempt alone.
    service.clear();
    bare.clear();
    const int jobRuns = std::max(1, repetitions / 2);
    ExperimentalInterpolationService interpolation(bundledToolFinder(), dir.path());
    for (int i = 0; i < jobRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!QCoro::waitFor(succeeds(interpolation.interpolate(3s, {}, clip360, "bench", 60))))
            return 1;
        service.push_back(double(timer.nsecsElapsed()) / 1e6);
        QDir(interpolation.outputFolder()).removeRecursively();
        const QString out = QDir(dir.path()).filePath("bare.mp4");
        bare.push_back(runBare(ExperimentalInterpolationService::attemptArguments(
            clip360, 60, ExperimentalInterpolationService::encoderAttempts()[2], out)));
    }
    std::printf("interpolation 3 s 640x360 -> 60 fps: job median %.0f ms, bare ffmpeg (libx264) median %.0f "
                "ms (%d runs)\n",
                median(service), median(bare), jobRuns);
    return 0;
}
