// The upscaler's network on our own kernels against the same network on oneDNN, in process and on
// the same frame (network only: no picture files), to decide which one each path should use.
// Ours: two threads, each upscaling whole frames, as the upscaler's pipeline runs them. oneDNN:
// one frame at a time on all threads, the layers in the layout it prefers (PReLU as a primitive of
// its own: as a fused post-op it made oneDNN 2.6 fall back to its slow reference convolution),
// the same precision plan as ours in its BF16 form (only the picture's layer in FP32).
//
//   upscaler_onednn_bench [--width W] [--height H] [--frames N] [--rounds N] [--models DIR]

#include "kernel_select.h"
#include "sr_network.h"
#include "strip_upscaler.h"
#include "upscaler_error.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace tarn::upscaler;

namespace {

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("unknown");
}

// Seconds per frame of our kernels: `threads` threads upscale `frames` frames between them.
double ownSecondsPerFrame(const SrNetwork &net, const QString &path, const std::vector<unsigned char> &rgb,
                          int width, int height, int frames, int threads)
{
    // Packing for the chosen path is done before the clock starts and is not part of the result.
    // All workers share this one packed copy and the source image.
    const PackedNetwork packed = packNetwork(net, selectKernels(path));
    const ImageView src{rgb.data(), width, height, std::ptrdiff_t(width) * 3};
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each worker owns its upscaler and output buffer, so nothing written is shared. They
            // are created after the clock has started, so their set-up counts; more frames per
            // round make its share smaller.
            StripUpscaler upscaler(net, packed);
            // Doubling both sides gives four times the pixels at 3 bytes each: 640x360 needs
            // 2764800 bytes.
            std::vector<unsigned char> out(std::size_t(width) * height * 4 * 3);
            const MutableImageView dst{out.data(), width * 2, height * 2, std::ptrdiff_t(width) * 2 * 3};
            // The shared counter hands out each frame number once, so a quicker worker simply
            // takes more frames. Each worker stops at its first number at or beyond `frames`.
            while (next.fetch_add(1) < frames) {
                // A new range for each frame, local to this worker, so threads do not divide one
                // picture between them.
                RowRange rows(0, height);
                upscaler.run(src, 0, width, rows, dst, stop);
            }
        });
    for (std::thread &t : workers)
        t.join();
    // Read after all joins, so the slowest worker counts. This is throughput, not the delay of one
    // frame: 4 frames on 2 threads in 2 s give 0.5 s per frame, although each took about 1 s.
    return double(clock.nsecsElapsed()) * 1e-9 / frames;
}

// The network's convolutions (with PReLU) as a chain of oneDNN primitives on one frame with the
// upscaler's 10-pixel context on every side.
class OneDnnNetwork
{
public:
    // Builds every primitive and buffer up front, so that run() only executes them. The output
    // layout oneDNN picks for one layer becomes the fixed input layout of the next, so no reorder
    // is needed between layers except where the number format changes.
    OneDnnNetwork(const SrNetwork &net, bool bf16, int width, int height)
        : m_engine(dnnl::engine::kind::cpu, 0), m_stream(m_engine)
    {
        using dt = dnnl::memory::data_type;
        using tag = dnnl::memory::format_tag;
        // With 10 pixels of context, 640x360 becomes 660x380. The padding of 1 around each 3x3
        // kernel keeps that size through every layer, so the chain computes about 9% more pixels
        // than the bare frame.
        const dnnl::memory::dim h = height + 2 * StripUpscaler::kContext;
        const dnnl::memory::dim w = width + 2 * StripUpscaler::kContext;
        const int last = int(net.convs.size()) - 1;
        dnnl::memory::desc srcDesc;
        for (int i = 0; i <= last; ++i) {
            const ConvStage &stage = net.convs[std::size_t(i)];
            // Each layer computes in the form of its input; the form changes by a reorder.
            const bool inBf16 = bf16 && i > 0;
            const dt type = inBf16 ? dt::bf16 : dt::f32;
            const dnnl::memory::dims srcDims{1, stage.inChannels, h, w};
            const dnnl::memory::dims dstDims{1, stage.outChannels, h, w};
            const dnnl::memory::dims weightDims{stage.outChannels, stage.inChannels, 3, 3};
            Layer layer;
            if (i == 0) {
                srcDesc = dnnl::memory::desc(srcDims, type, tag::nhwc);
                m_input = dnnl::memory(srcDesc, m_engine);
                std::mt19937 random(1);
                // The input is filled once with values from 0 to 1. The fixed seed gives the FP32
                // and BF16 networks identical data, and nhwc without padding means that the byte
                // size divided by sizeof(float) is exactly the number of values.
                auto *p = static_cast<float *>(m_input.get_data_handle());
                for (std::size_t k = 0; k < srcDesc.get_size() / sizeof(float); ++k)
                    p[k] = float(random() % 256) / 255.0f;
            } else if (srcDesc.data_type() != type) {
                // Reached once in the BF16 plan, at layer 1: layer 0 writes FP32, and from there
                // on outputs are already BF16. The FP32 plan never gets here. `srcDesc` must
                // follow the conversion, because the convolution below is created for that exact
                // layout.
                const dnnl::memory::desc converted(srcDims, type, tag::nhwc);
                layer.convertIn = dnnl::reorder::primitive_desc(m_engine, srcDesc, m_engine, converted);
                layer.converted = dnnl::memory(converted, m_engine);
                srcDesc = converted;
            }
            // The source layout is given, while weights and output use tag::any so that oneDNN may
            // choose. The bias stays FP32 in both plans. The three pairs at the end are stride,
            // leading padding and trailing padding.
            const dnnl::convolution_forward::desc desc(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, srcDesc,
                dnnl::memory::desc(weightDims, type, tag::any),
                dnnl::memory::desc({stage.outChannels}, dt::f32, tag::a),
                dnnl::memory::desc(dstDims, type, tag::any), {1, 1}, {1, 1}, {1, 1});
            const dnnl::convolution_forward::primitive_desc pd(desc, m_engine);
            m_implementations << QString::fromLatin1(pd.impl_info_str());
            layer.conv = dnnl::convolution_forward(pd);
            // Weights and slopes reordered once into what the primitives want.
            dnnl::memory userWeights({weightDims, dt::f32, tag::oihw}, m_engine,
                                     const_cast<float *>(stage.weights.data()));
            layer.weights = dnnl::memory(pd.weights_desc(), m_engine);
            // `userWeights` wraps the network's own array without copying, and the const_cast is
            // needed only because the constructor takes a plain pointer; the reorder just reads
            // it. The same step converts the values to BF16 where the layer asks for it.
            dnnl::reorder(userWeights, layer.weights).execute(m_stream, userWeights, layer.weights);
            layer.bias = dnnl::memory({{stage.outChannels}, dt::f32, tag::a}, m_engine);
            std::copy(stage.bias.begin(), stage.bias.end(),
                      static_cast<float *>(layer.bias.get_data_handle()));
            layer.dst = dnnl::memory(pd.dst_desc(), m_engine);
            if (!stage.slopes.empty()) {
                // One slope per output channel, spread over all rows and columns by the two
                // dimensions of size 1.
                const dnnl::memory::dims slopeDims{1, stage.outChannels, 1, 1};
                const dnnl::prelu_forward::primitive_desc prelu(
                    {dnnl::prop_kind::forward_inference, pd.dst_desc(),
                     dnnl::memory::desc(slopeDims, type, tag::any)},
                    m_engine);
                layer.prelu = dnnl::prelu_forward(prelu);
                std::vector<float> slopes(stage.slopes);
                dnnl::memory userSlopes({slopeDims, dt::f32, tag::nchw}, m_engine, slopes.data());
                layer.slopes = dnnl::memory(prelu.weights_desc(), m_engine);
                dnnl::reorder(userSlopes, layer.slopes).execute(m_stream, userSlopes, layer.slopes);
                // The reorder reads from the local `slopes` vector, which dies at the end of this
                // block, so it has to be finished first.
                m_stream.wait();
            }
            // Hands this layer's chosen output layout and format to the next pass of the loop,
            // which compares it with the type it needs.
            srcDesc = pd.dst_desc();
            m_layers.push_back(std::move(layer));
        }
        m_stream.wait();
    }

    void run()
    {
        // A dnnl::memory is a handle, so this copies no pixels. `src` is then pointed at each
        // layer's output in turn, and `m_input` keeps its contents for the next call.
        dnnl::memory src = m_input;
        for (Layer &layer : m_layers) {
            if (layer.convertIn) {
                layer.convertIn.execute(m_stream, src, layer.converted);
                src = layer.converted;
            }
            layer.conv.execute(m_stream, {{DNNL_ARG_SRC, src},
                                          {DNNL_ARG_WEIGHTS, layer.weights},
                                          {DNNL_ARG_BIAS, layer.bias},
                                          {DNNL_ARG_DST, layer.dst}});
            if (layer.prelu)
                layer.prelu.execute(
                    m_stream,
                    {{DNNL_ARG_SRC, layer.dst}, {DNNL_ARG_WEIGHTS, layer.slopes}, {DNNL_ARG_DST, layer.dst}});
            src = layer.dst;
        }
        // Execution may be asynchronous by contract, so the wait ensures that a caller's clock
        // covers all the work.
        m_stream.wait();
    }

    QStringList implementations() const { return m_implementations; }

private:
    struct Layer
    {
        dnnl::reorder convertIn; // empty when the input is already in this layer's form
        dnnl::memory converted;
        dnnl::convolution_forward conv;
        dnnl::prelu_forward prelu; // empty without PReLU; runs in place on the output
        dnnl::memory weights, bias, slopes, dst;
    };
    // Members are initialised in the order of declaration, and the stream is built from the
    // engine, so the engine must stay above it.
    dnnl::engine m_engine;
    dnnl::stream m_stream;
    dnnl::memory m_input;
    std::vector<Layer> m_layers;
    QStringList m_implementations;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int width = 640, height = 360, frames = 4, rounds = 3;
    QString models = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("models"));
    const QStringList args = app.arguments();
    // Name and value pairs, as unknown names are skipped with their value. Sizes are held at 16 or
    // more and counts at 1 or more, so text that is not a number, which converts to 0, ends at
    // those limits.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--width"))
            width = std::max(16, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--height"))
            height = std::max(16, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--frames"))
            frames = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--models"))
            models = args[i + 1];
    }
    try {
        const SrNetwork net = loadNetwork(models + QStringLiteral("/realesr-animevideov3-x2.param"),
                                          models + QStringLiteral("/realesr-animevideov3-x2.bin"));
        // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
        // The number is passed to our kernels only; nothing here sets oneDNN's thread count.
        const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
        std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
        std::mt19937 random(2);
        for (unsigned char &v : rgb)
            v = static_cast<unsigned char>(random());

        std::printf("network only, %dx%d frames, %d threads; load average before: %s\n", width, height,
                    threads, qPrintable(loadAverage()));
        OneDnnNetwork dnnlFp32(net, false, width, height);
        OneDnnNetwork dnnlBf16(net, true, width, height);
        std::printf("oneDNN %d.%d.%d implementations, FP32: %s\n", dnnl_version()->major,
                    dnnl_version()->minor, dnnl_version()->patch,
                    qPrintable(dnnlFp32.implementations().join(QLatin1String(", "))));
        std::printf("oneDNN implementations, BF16 plan: %s\n",
                    qPrintable(dnnlBf16.implementations().join(QLatin1String(", "))));

        const QStringList available = availableKernels();
        QStringList own;
        // Keeps this order and drops paths the processor lacks. With none of the three available,
        // the table holds the two oneDNN rows alone.
        for (const char *path : {"amx", "avx512bf16", "avx512"})
            if (available.contains(QLatin1String(path)))
                own << QLatin1String(path);
        struct Entry
        {
            QString name;
            double best = 1e30;
        };
        // The order of the rows is a contract with the timing loop, which finds them by a running
        // index: our paths first, then the BF16 plan, then FP32. A row added here needs its
        // measurement at the same position there.
        std::vector<Entry> entries;
        for (const QString &path : own)
            entries.push_back({QStringLiteral("ours ") + path});
        entries.push_back({QStringLiteral("oneDNN bf16 plan")});
        entries.push_back({QStringLiteral("oneDNN fp32")});
        dnnlFp32.run(); // first runs prepare scratch memory and threads
        dnnlBf16.run();
        for (int round = 0; round < rounds; ++round) {
            std::size_t e = 0;
            for (const QString &path : own) {
                const double s = ownSecondsPerFrame(net, path, rgb, width, height, frames, threads);
                entries[e].best = std::min(entries[e].best, s);
                ++e;
            }
            for (OneDnnNetwork *n : {&dnnlBf16, &dnnlFp32}) {
                QElapsedTimer clock;
                clock.start();
                for (int f = 0; f < frames; ++f)
                    n->run();
                // The minimum over the rounds is kept, so load from other programs in one round
                // does not spoil a row. The starting value of 1e30 loses to the first real time.
                entries[e].best = std::min(entries[e].best, double(clock.nsecsElapsed()) * 1e-9 / frames);
                ++e;
            }
        }
        std::printf("\nbest of %d rounds of %d frames\n%-20s %9s %7s\n", rounds, frames, "network", "s/frame",
                    "fps");
        for (const Entry &e : entries)
            std::printf("%-20s %9.3f %7.2f\n", qPrintable(e.name), e.best, 1.0 / e.best);
        std::printf("\nload average after: %s\n", qPrintable(loadAverage()));
    } catch (const UpscalerError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    } catch (const dnnl::error &e) {
        // Reached for example when oneDNN offers no implementation for a requested format on this
        // processor. The networks are built before any timing, so such a failure ends the program
        // without a table.
        std::fprintf(stderr, "oneDNN: %s\n", e.what());
        return 1;
    }
    return 0;
}
