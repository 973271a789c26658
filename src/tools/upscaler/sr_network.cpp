/*
 * Turns a graph and its weight file into an SrNetwork, accepting one network shape only: a chain
 * of convolutions with optional PReLU, a pixel shuffle, the sum with the enlarged input, and an
 * optional reduction. GraphCompiler walks the layers in file order, and convolutions and PReLUs
 * read their arrays as they are met, so the weight file must follow the same order. Each layer
 * takes its input blobs by name, checks what they hold, and puts a description of its output for
 * later layers. No pixels are computed; the result holds weights and the factors for shuffle and
 * reduction.
 */
#include "sr_network.h"

#include "ncnn_param.h"
#include "ncnn_weights.h"
#include "upscaler_error.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <cmath>
#include <optional>
#include <set>

namespace tarn::upscaler {
namespace {

// At this limit a layer has 9 * 4096 * 4096 = 150994944 weights, which still passes the 1e9 bound
// in integer().
constexpr int kMaxChannels = 4096;

// The stage a blob has reached. Image leads to Features and then Shuffled on one path and to
// ImageUp on the other; the two meet in Sum, which may become Resized. The add methods check these
// stages to enforce the network shape.
enum class Kind { Image, Features, Shuffled, ImageUp, Sum, Resized };

// Describes what a blob name stands for; it holds no picture data.
struct Blob
{
    Kind kind = Kind::Image;
    int channels = 0;
    int scale = 1; // size relative to the input
    int conv = -1; // for Features: the convolution that made it
};

// Good for one compile() only, since that moves the network out and uses up the reader. The graph
// and the reader are held by reference and must outlive it.
class GraphCompiler
{
public:
    GraphCompiler(const ParamGraph &graph, WeightReader &weights, QString origin)
        : m_graph(graph), m_weights(weights), m_origin(std::move(origin))
    {
    }

    SrNetwork compile()
    {
        for (const ParamLayer &layer : m_graph.layers)
            add(layer);
        // A blob that no layer takes is an output of the graph. A Split branch left hanging
        // therefore shows up as a second output and is refused here.
        QStringList unused;
        for (auto it = m_blobs.cbegin(); it != m_blobs.cend(); ++it)
            if (!m_consumed.contains(it.key()))
                unused << it.key();
        if (unused.size() != 1)
            fail(QStringLiteral("the graph must end in exactly one output, found %1 (%2)")
                     .arg(unused.size())
                     .arg(unused.join(QLatin1String(", "))));
        const Blob out = m_blobs.value(unused.first());
        // A Sum exists only after both the shuffle and the enlarged input were seen, so this check
        // also proves that those stages are present.
        if (out.kind != Kind::Sum && out.kind != Kind::Resized)
            fail(QStringLiteral("output '%1' is not an upscaled picture").arg(unused.first()));
        // Possible only now that every layer has read its arrays; leftover bytes mean the two
        // files do not belong together.
        m_weights.expectEnd();
        // A member is not moved implicitly on return, and without the move all weights would be
        // copied.
        return std::move(m_net);
    }

private:
    [[noreturn]] void fail(const QString &what) const
    {
        throw UpscalerError(QStringLiteral("unsupported or malformed graph %1: %2").arg(m_origin, what));
    }
    [[noreturn]] void failAt(const ParamLayer &layer, const QString &what) const
    {
        throw UpscalerError(QStringLiteral("graph %1, layer %2 '%3' (line %4): %5")
                                .arg(m_origin, layer.type, layer.name)
                                .arg(layer.line)
                                .arg(what));
    }

    // Rejects parameters this reader does not know, so nothing in the graph is silently ignored.
    void allowOnly(const ParamLayer &layer, std::set<int> ids) const
    {
        for (const auto &[id, value] : layer.params)
            if (!ids.count(id))
                failAt(layer, QStringLiteral("parameter %1 is not supported").arg(id));
    }
    // An absent parameter gives nullopt, so each caller picks its own default. front() is valid
    // because the parser stores exactly one value for a parameter that is not an array.
    std::optional<double> number(const ParamLayer &layer, int id) const
    {
        auto it = layer.params.find(id);
        if (it == layer.params.end())
            return std::nullopt;
        if (it->second.array)
            failAt(layer, QStringLiteral("parameter %1 must be a single number").arg(id));
        return it->second.values.front();
    }
    int integer(const ParamLayer &layer, int id, int fallback) const
    {
        const std::optional<double> v = number(layer, id);
        if (!v)
            return fallback;
        // The parser delivers doubles, so 3.0 passes and 2.5 does not. The 1e9 bound keeps the
        // cast to int in range, and NaN fails the first comparison.
        if (*v != std::floor(*v) || std::abs(*v) > 1e9)
            failAt(layer, QStringLiteral("parameter %1 must be a whole number").arg(id));
        return int(*v);
    }
    // A negative `tops` accepts any number of outputs from one upwards, as Split needs.
    void expectCounts(const ParamLayer &layer, int bottoms, int tops) const
    {
        if (layer.bottoms.size() != bottoms || (tops >= 0 && layer.tops.size() != tops) ||
            layer.tops.isEmpty())
            failAt(layer, QStringLiteral("unexpected number of inputs or outputs"));
    }
    // A name can be taken once, and only after the layer that makes it, which rules out cycles. A
    // result needed twice must go through Split, which gives each user its own name.
    Blob take(const ParamLayer &layer, const QString &name)
    {
        if (!m_blobs.contains(name))
            failAt(layer, QStringLiteral("input '%1' is not produced by an earlier layer").arg(name));
        if (m_consumed.contains(name))
            failAt(layer, QStringLiteral("input '%1' is already used by another layer").arg(name));
        m_consumed.insert(name);
        return m_blobs.value(name);
    }
    void put(const ParamLayer &layer, const QString &name, const Blob &blob)
    {
        if (m_blobs.contains(name))
            failAt(layer, QStringLiteral("output '%1' is produced twice").arg(name));
        m_blobs.insert(name, blob);
    }
    // True only for the output of the newest convolution, before the shuffle: with three stages
    // stored, conv must be 2. The kind test matters too, because with no stages yet size - 1 is
    // -1, the same as the conv of an image.
    bool isLatestFeatures(const Blob &b) const
    {
        return b.kind == Kind::Features && b.conv == int(m_net.convs.size()) - 1 && !m_closed;
    }

    void add(const ParamLayer &layer)
    {
        const QString &type = layer.type;
        if (type == QLatin1String("Input"))
            addInput(layer);
        else if (type == QLatin1String("Split"))
            addSplit(layer);
        else if (type == QLatin1String("Convolution"))
            addConvolution(layer);
        else if (type == QLatin1String("PReLU"))
            addPRelu(layer);
        else if (type == QLatin1String("PixelShuffle"))
            addPixelShuffle(layer);
        else if (type == QLatin1String("Interp"))
            addInterp(layer);
        else if (type == QLatin1String("BinaryOp"))
            addBinaryOp(layer);
        else
            throw UpscalerError(
                QStringLiteral("graph %1: layer type '%2' (layer '%3', line %4) is not supported; "
                               "supported: Input, Split, Convolution, PReLU, PixelShuffle, "
                               "Interp, BinaryOp")
                    .arg(m_origin, type, layer.name)
                    .arg(layer.line));
    }

    void addInput(const ParamLayer &layer)
    {
        expectCounts(layer, 0, 1);
        allowOnly(layer, {0, 1, 2});
        if (m_haveInput)
            failAt(layer, QStringLiteral("only one input is supported"));
        const int channels = integer(layer, 2, 3);
        // A count of 0 is taken as not stated; the blob gets 3 channels either way.
        if (channels != 3 && channels != 0)
            failAt(layer, QStringLiteral("the input must have 3 channels"));
        m_haveInput = true;
        put(layer, layer.tops[0], Blob{Kind::Image, 3, 1, -1});
    }

    void addSplit(const ParamLayer &layer)
    {
        expectCounts(layer, 1, -1);
        allowOnly(layer, {});
        // Each output gets the full description, including the convolution index, so a branch of
        // the latest features still counts as the latest.
        const Blob in = take(layer, layer.bottoms[0]);
        for (const QString &top : layer.tops)
            put(layer, top, in);
    }

    void addConvolution(const ParamLayer &layer)
    {
        expectCounts(layer, 1, 1);
        allowOnly(layer, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
        const Blob in = take(layer, layer.bottoms[0]);
        // The first convolution must read the input picture and each later one the newest
        // features. This lets a plain list of stages describe the network, with no record of
        // connections.
        const bool first = m_net.convs.empty() && in.kind == Kind::Image;
        if (!first && !isLatestFeatures(in))
            failAt(layer, QStringLiteral("only a single chain of convolutions on the input is supported"));
        // Unstated values fall back on stated ones: height on width, right and top padding on
        // left, bottom on top. With only 1=3 and 4=1 given, the kernel is 3x3 with padding 1 on
        // all four sides.
        const int out = integer(layer, 0, 0);
        const int kw = integer(layer, 1, 0);
        const int kh = integer(layer, 11, kw);
        const int dw = integer(layer, 2, 1);
        const int dh = integer(layer, 12, dw);
        const int sw = integer(layer, 3, 1);
        const int sh = integer(layer, 13, sw);
        const int pl = integer(layer, 4, 0);
        const int pr = integer(layer, 15, pl);
        const int pt = integer(layer, 14, pl);
        const int pb = integer(layer, 16, pt);
        if (out < 1 || out > kMaxChannels)
            failAt(layer, QStringLiteral("bad number of outputs %1").arg(out));
        // With this shape a side of n stays n + 2 - 3 + 1 = n, which is why the features below
        // keep scale 1.
        if (kw != 3 || kh != 3 || dw != 1 || dh != 1 || sw != 1 || sh != 1 || pl != 1 || pr != 1 || pt != 1 ||
            pb != 1)
            failAt(layer, QStringLiteral(
                              "only 3x3 convolutions with stride 1, dilation 1 and padding 1 are supported"));
        // Parameter 18 is read as a plain number because a padding value may be fractional; the
        // others are switches or codes.
        if (number(layer, 18).value_or(0.0) != 0.0 || integer(layer, 8, 0) != 0 ||
            integer(layer, 9, 0) != 0 || integer(layer, 17, 0) != 0 || integer(layer, 19, 0) != 0)
            failAt(layer,
                   QStringLiteral("padding values, int8 weights, fused activations and dynamic weights "
                                  "are not supported"));
        // The default of -1 can never match, so a missing size is refused. 9LL makes the product
        // 64-bit; 3 inputs and 64 outputs need 9 * 64 * 3 = 1728 weights.
        const long long size = integer(layer, 6, -1);
        if (size != 9LL * out * in.channels)
            failAt(layer, QStringLiteral("weight size %1 does not match %2 outputs x %3 inputs x 3 x 3")
                              .arg(size)
                              .arg(out)
                              .arg(in.channels));
        ConvStage stage;
        stage.name = layer.name;
        stage.inChannels = in.channels;
        stage.outChannels = out;
        stage.weights =
            m_weights.readTagged(std::size_t(size), QStringLiteral("weights of '%1'").arg(layer.name));
        // The bias follows the weights directly and has no tag. Without one, zeros are stored, so
        // bias has one entry per output channel in either case.
        if (integer(layer, 5, 0) != 0)
            stage.bias = m_weights.readRaw(std::size_t(out), QStringLiteral("bias of '%1'").arg(layer.name));
        else
            stage.bias.assign(std::size_t(out), 0.0f);
        m_net.convs.push_back(std::move(stage));
        // The stage is already in the list, so size - 1 is its own index.
        put(layer, layer.tops[0], Blob{Kind::Features, out, 1, int(m_net.convs.size()) - 1});
    }

    void addPRelu(const ParamLayer &layer)
    {
        expectCounts(layer, 1, 1);
        allowOnly(layer, {0});
        const Blob in = take(layer, layer.bottoms[0]);
        // Slopes that are already filled mean this convolution has its PReLU, so a second one is
        // refused.
        if (!isLatestFeatures(in) || !m_net.convs.back().slopes.empty())
            failAt(layer, QStringLiteral("PReLU is supported only right after a convolution"));
        const int count = integer(layer, 0, 0);
        if (count != 1 && count != in.channels)
            failAt(layer, QStringLiteral("%1 slopes for %2 channels").arg(count).arg(in.channels));
        std::vector<float> slopes =
            m_weights.readRaw(std::size_t(count), QStringLiteral("slopes of '%1'").arg(layer.name));
        if (count == 1)
            slopes.assign(std::size_t(in.channels), slopes.front());
        m_net.convs.back().slopes = std::move(slopes);
        // The activation is folded into its convolution, so the output keeps the same description
        // and the next convolution accepts it as the latest features.
        put(layer, layer.tops[0], in);
    }

    void addPixelShuffle(const ParamLayer &layer)
    {
        expectCounts(layer, 1, 1);
        allowOnly(layer, {0, 1});
        const Blob in = take(layer, layer.bottoms[0]);
        if (!isLatestFeatures(in))
            failAt(layer, QStringLiteral("the pixel shuffle must follow the convolutions"));
        const int r = integer(layer, 0, 1);
        // Each output channel is built from r * r input channels: 48 channels with factor 4 give
        // 48 / 16 = 3. A missing factor defaults to 1 and is refused.
        if (r < 2 || r > 8 || in.channels % (r * r) != 0)
            failAt(layer, QStringLiteral("factor %1 does not fit %2 channels").arg(r).arg(in.channels));
        if (integer(layer, 1, 0) != 0)
            failAt(layer,
                   QStringLiteral("only the channel order of PyTorch's pixel_shuffle (mode 0) is supported"));
        // From here on isLatestFeatures() is false, so a Split branch of the features cannot feed
        // another convolution or shuffle.
        m_closed = true;
        m_net.shuffle = r;
        put(layer, layer.tops[0], Blob{Kind::Shuffled, in.channels / (r * r), r, -1});
    }

    void addInterp(const ParamLayer &layer)
    {
        expectCounts(layer, 1, 1);
        allowOnly(layer, {0, 1, 2, 3, 4, 5, 6});
        const Blob in = take(layer, layer.bottoms[0]);
        const int type = integer(layer, 0, 0);
        // A missing scale counts as 1, which neither case below accepts, so it ends in the failAt
        // at the bottom.
        const double hs = number(layer, 1).value_or(1.0);
        const double ws = number(layer, 2).value_or(1.0);
        if (hs != ws || integer(layer, 3, 0) != 0 || integer(layer, 4, 0) != 0 || integer(layer, 5, 0) != 0 ||
            integer(layer, 6, 0) != 0)
            failAt(layer,
                   QStringLiteral(
                       "only equal scale factors without fixed sizes or corner alignment are supported"));
        // This factor is kept only in the blob, not in the network; addBinaryOp later demands that
        // it equals the shuffle factor.
        if (type == 1 && in.kind == Kind::Image && hs >= 2 && hs == std::floor(hs) && hs <= 8) {
            put(layer, layer.tops[0], Blob{Kind::ImageUp, in.channels, int(hs), -1});
            return;
        }
        if (type == 3 && in.kind == Kind::Sum && hs > 0 && hs < 1 && !m_resized) {
            // A scale of 0.5 on a 4x sum gives factor 2 and a result of scale 2. The tolerance is
            // there for rounded decimals: 0.3333333 inverts to about 3.0000003 and still counts as
            // 3. A factor that does not divide the scale, such as 3 on 4x, is refused.
            const double k = 1.0 / hs;
            const int factor = int(std::lround(k));
            if (std::abs(k - factor) < 1e-6 && factor >= 2 && in.scale % factor == 0) {
                m_resized = true;
                m_net.downscale = factor;
                put(layer, layer.tops[0], Blob{Kind::Resized, in.channels, in.scale / factor, -1});
                return;
            }
        }
        failAt(layer,
               QStringLiteral("only a nearest upscale of the input and a bicubic reduction of the result, "
                              "each by a whole factor, are supported"));
    }

    void addBinaryOp(const ParamLayer &layer)
    {
        expectCounts(layer, 2, 1);
        allowOnly(layer, {0, 1, 2});
        const Blob a = take(layer, layer.bottoms[0]);
        const Blob b = take(layer, layer.bottoms[1]);
        // Operation 0 is addition; a non-zero parameter 1 means the second operand is a number
        // instead of a blob.
        if (integer(layer, 0, 0) != 0 || integer(layer, 1, 0) != 0)
            failAt(layer, QStringLiteral("only the addition of two pictures is supported"));
        // Addition gives the same result in either order, so the graph may list the two pictures
        // either way round.
        const bool ordered = a.kind == Kind::Shuffled && b.kind == Kind::ImageUp;
        const bool swapped = b.kind == Kind::Shuffled && a.kind == Kind::ImageUp;
        if (!(ordered || swapped) || a.scale != b.scale || a.channels != 3 || b.channels != 3)
            failAt(layer,
                   QStringLiteral("only the shuffled network output plus the input upscaled by the same "
                                  "factor is supported"));
        put(layer, layer.tops[0], Blob{Kind::Sum, 3, a.scale, -1});
    }

    const ParamGraph &m_graph;
    WeightReader &m_weights;
    QString m_origin;
    SrNetwork m_net;
    // Entries stay after use, so put() can still detect a name produced twice.
    QHash<QString, Blob> m_blobs;
    // Kept apart from m_blobs so that compile() can find the output as the one name present there
    // but not here.
    QSet<QString> m_consumed;
    bool m_haveInput = false;
    bool m_closed = false; // no convolution may follow the pixel shuffle
    // Needed besides the kind check, since a Split of the sum could otherwise offer a second blob
    // for reduction.
    bool m_resized = false;
};

QByteArray readWhole(const QString &path, const char *what)
{
    QFile file(path);
    // Tested before opening, so a missing model gets its own message and not a general read error.
    if (!file.exists())
        throw UpscalerError(QStringLiteral("model %1 not found: %2").arg(QLatin1String(what), path));
    if (!file.open(QIODevice::ReadOnly))
        throw UpscalerError(
            QStringLiteral("cannot read model %1 %2: %3").arg(QLatin1String(what), path, file.errorString()));
    return file.readAll();
}

} // namespace

// Both files are read before parsing starts, so a missing weight file is reported ahead of any
// fault in the graph. graph and weights are locals that outlive the temporary compiler, which
// refers to them.
SrNetwork loadNetwork(const QString &paramPath, const QString &binPath)
{
    const QByteArray paramText = readWhole(paramPath, "graph");
    const QByteArray binData = readWhole(binPath, "weights");
    const ParamGraph graph = parseParamText(paramText, paramPath);
    WeightReader weights(binData, binPath);
    return GraphCompiler(graph, weights, paramPath).compile();
}

} // namespace tarn::upscaler
