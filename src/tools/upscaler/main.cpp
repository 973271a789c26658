// tarn-upscaler: the stand-in for realesrgan-ncnn-vulkan. It speaks the same command line and
// runs the same published network, on the CPU.

#include "frame_pipeline.h"
#include "frame_reuse.h"
#include "kernel_select.h"
#include "sr_network.h"
#include "upscaler_error.h"
#include "upscaler_options.h"
#include "usable_cores.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

using namespace tarn::upscaler;

namespace {

// Set by SIGINT/SIGTERM: the run then stops cleanly, removing any file it was writing.
std::atomic<bool> g_interrupted{false};

void onTerminationSignal(int)
{
    // A signal handler may do very little; storing to a lock-free atomic is allowed. The pipeline
    // gets the same flag by reference in run().
    g_interrupted.store(true);
}

// Writes one message as exactly one line. Line breaks inside it, which file names and error texts
// can contain, become spaces, so a program reading the output line by line isn't misled. The flush
// matters because stdout is usually buffered in blocks when it goes to a pipe, which would hold
// progress back.
void printLine(FILE *stream, const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A relative model folder is looked up in the working folder first, then beside the program.
QString resolveModelDir(const QString &dir)
{
    const QFileInfo info(dir);
    if (info.isRelative() && !info.exists()) {
        const QString besideProgram = QDir(QCoreApplication::applicationDirPath()).filePath(dir);
        if (QFileInfo::exists(besideProgram))
            return besideProgram;
    }
    // If the folder is in neither place, the name is returned as given, and loading the model then
    // fails with the path the user typed.
    return dir;
}

struct Plan
{
    std::vector<FrameJob> jobs;
    ImageFormat format = ImageFormat::Png;
    QString outputFolder; // to create, for a folder input
};

// Turns the input and output arguments into a list of jobs without writing anything. There are
// three cases: a folder of pictures, one picture into an existing folder, and one picture to a
// named file. Only the first sets outputFolder, which runUpscaler creates later.
Plan planJobs(const UpscalerOptions &o)
{
    Plan plan;
    const QFileInfo input(o.input);
    if (!input.exists())
        throw UpscalerError(QStringLiteral("input not found: %1").arg(o.input));
    const QFileInfo output(o.output);
    if (input.isDir()) {
        plan.format = o.format.value_or(ImageFormat::Png);
        if (output.exists() && !output.isDir())
            throw UpscalerError(QStringLiteral("output %1 is not a folder").arg(o.output));
        // Sorting by name puts successive frames next to each other, which reuse of the previous
        // picture depends on. The order is by text, so frame10 comes before frame2 unless the
        // numbers are padded with zeros. Files aren't filtered by suffix: each one listed becomes
        // a job.
        const QFileInfoList files =
            QDir(o.input).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        if (files.isEmpty())
            throw UpscalerError(QStringLiteral("no pictures in input folder %1").arg(o.input));
        const QDir outDir(o.output);
        // Maps each output name to the input that claimed it. Only the last suffix is replaced, so
        // a.jpg and a.png both claim a.png when writing PNG; that is refused here, before one
        // result could overwrite the other.
        QHash<QString, QString> taken;
        for (const QFileInfo &file : files) {
            const QString name =
                file.completeBaseName() + QLatin1Char('.') + imageFormatExtension(plan.format);
            if (taken.contains(name))
                throw UpscalerError(QStringLiteral("inputs %1 and %2 would both be written to %3")
                                        .arg(taken.value(name), file.fileName(), name));
            taken.insert(name, file.fileName());
            plan.jobs.push_back(FrameJob{file.filePath(), outDir.filePath(name)});
        }
        plan.outputFolder = o.output;
        return plan;
    }
    if (output.isDir()) {
        plan.format = o.format.value_or(ImageFormat::Png);
        const QString name = input.completeBaseName() + QLatin1Char('.') + imageFormatExtension(plan.format);
        plan.jobs.push_back(FrameJob{input.filePath(), QDir(o.output).filePath(name)});
        return plan;
    }
    // An explicit format wins, then the suffix of the output name, then PNG. The output name
    // itself is used unchanged.
    plan.format = o.format ? *o.format : imageFormatFromName(output.suffix()).value_or(ImageFormat::Png);
    plan.jobs.push_back(FrameJob{input.filePath(), o.output});
    return plan;
}

// Does the whole run and returns the exit code; failures leave as exceptions for main to print.
// Arguments, input, output format, model and kernels are all checked before the output folder is
// created, so a mistake in any of them leaves no empty folder behind.
int runUpscaler(const QStringList &args)
{
    const UpscalerOptions o = parseUpscalerOptions(args);
    if (o.help) {
        std::fputs(upscalerUsage().toUtf8().constData(), stdout);
        return 0;
    }
    // Started before planning, so the time reported at the end includes loading the model.
    QElapsedTimer clock;
    clock.start();
    Plan plan = planJobs(o);
    checkWritable(plan.format);

    const QDir modelDir(resolveModelDir(o.modelDir));
    const QString stem = QStringLiteral("%1-x%2").arg(o.modelName).arg(o.scale);
    const SrNetwork net = loadNetwork(modelDir.filePath(stem + QLatin1String(".param")),
                                      modelDir.filePath(stem + QLatin1String(".bin")));
    // The file name only claims a scale; the loaded network has the real one. A mismatch would
    // give pictures of another size than requested.
    if (net.scale() != o.scale)
        throw UpscalerError(
            QStringLiteral("model %1 upscales %2x, not %3x").arg(stem).arg(net.scale()).arg(o.scale));
    // With the variable unset the name is empty, which selects the fastest set this processor can
    // run.
    const ConvKernels &kernels = selectKernels(qEnvironmentVariable("TARN_UPSCALER_KERNELS"));
    const PackedNetwork packed = packNetwork(net, kernels);

    if (!plan.outputFolder.isEmpty() && !QDir().mkpath(plan.outputFolder))
        throw UpscalerError(QStringLiteral("cannot create output folder %1").arg(plan.outputFolder));

    PipelineSettings settings;
    // -j was written for a GPU, where it counts pictures in flight. On the CPU the network runs on
    // every core this process may use; loading and saving run beside it.
    settings.loadThreads = o.loadThreads;
    settings.workThreads = usableCores();
    settings.saveThreads = o.saveThreads;
    settings.tile = o.tile;
    settings.format = plan.format;
    // Only the exact value 0 turns reuse off; unset or anything else leaves it on.
    settings.reuse = qEnvironmentVariable("TARN_UPSCALER_REUSE") != QLatin1String("0");
    if (o.verbose)
        printLine(stderr, QStringLiteral(
                              "tarn-upscaler: %1, %2 convolutions, %3x, path %4 (this processor runs: %5), "
                              "%6 processing threads")
                              .arg(stem)
                              .arg(net.convs.size())
                              .arg(net.scale())
                              .arg(QLatin1String(kernels.name), availableKernels().join(QLatin1String(", ")))
                              .arg(settings.workThreads));

    // The pipeline keeps references to `net` and `packed`, so both have to outlive it. The two
    // callbacks share stdout: one line per finished picture, and percentages in between.
    FramePipeline pipeline(
        net, packed, settings,
        [&](int done, int total, const FrameJob &job) {
            printLine(
                stdout,
                QStringLiteral("[%1/%2] %3").arg(done).arg(total).arg(QFileInfo(job.output).fileName()));
        },
        [&](double fraction) {
            // The share of the work, which the pictures written lag behind while many are in
            // flight; the player estimates the time left from it.
            printLine(stdout, QStringLiteral("%1%").arg(fraction * 100.0, 0, 'f', 2));
        });
    // Blocks until all pictures are written. A failure or an interrupt throws, so the summary
    // below is printed only after a complete run.
    const PipelineStats stats = pipeline.run(plan.jobs, g_interrupted);
    if (o.verbose)
        printLine(stderr, QStringLiteral("tarn-upscaler: %1 pictures in %2 s; reused %3 whole pictures and "
                                         "%4 of %5 tiles (%6x%6 input pixels)")
                              .arg(plan.jobs.size())
                              .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2)
                              .arg(stats.reusedPictures)
                              .arg(stats.reusedTiles)
                              .arg(stats.tiles)
                              .arg(kReuseTile));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before runUpscaler, which needs it for the arguments and for the program's own
    // folder.
    QCoreApplication app(argc, argv);
    std::signal(SIGINT, onTerminationSignal);
    std::signal(SIGTERM, onTerminationSignal);
    try {
        return runUpscaler(QCoreApplication::arguments().mid(1));
    } catch (const UpscalerError &e) {
        printLine(stderr, QStringLiteral("tarn-upscaler: ") + e.message());
    } catch (const std::bad_alloc &) {
        printLine(stderr, QStringLiteral("tarn-upscaler: out of memory"));
    } catch (const std::exception &e) {
        printLine(stderr, QStringLiteral("tarn-upscaler: ") + QString::fromUtf8(e.what()));
    }
    // Reached only through one of the handlers above; success returns from inside the try block.
    return 1;
}
