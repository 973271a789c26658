/*
 * Parses the text of a graph into a ParamGraph in one forward pass. A lambda hands out the tokens
 * of one non-blank line at a time: the magic number, the two counts, then one line per layer. The
 * line counter it advances also labels the error messages. Failed checks go through fail(), which
 * throws, so a caller gets either a complete graph or an exception. Blob names are gathered along
 * the way and compared with the declared count at the end.
 */
#include "ncnn_param.h"

#include "upscaler_error.h"

#include <QSet>

#include <cmath>

namespace tarn::upscaler {
namespace {

constexpr int kMagic = 7767517;
constexpr int kArrayKeyBase = -23300; // ncnn writes array parameters under -23300 - id
// A published graph is a few kilobytes; a larger file is not one.
constexpr qsizetype kMaxParamBytes = 4 << 20;

[[noreturn]] void fail(const QString &origin, int line, const QString &what)
{
    throw UpscalerError(
        QStringLiteral("malformed graph file %1 (line %2): %3").arg(origin).arg(line).arg(what));
}

double parseNumber(const QByteArray &token, const QString &origin, int line)
{
    bool ok = false;
    const double value = token.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        fail(origin, line, QStringLiteral("'%1' is not a number").arg(QString::fromUtf8(token)));
    return value;
}

int parseCount(const QByteArray &token, const QString &origin, int line, const char *what)
{
    // A number too large for int also clears `ok`, so callers can use the result directly as a
    // loop bound.
    bool ok = false;
    const int value = token.toInt(&ok);
    if (!ok || value < 0)
        fail(origin, line, QStringLiteral("bad %1 '%2'").arg(QLatin1String(what), QString::fromUtf8(token)));
    return value;
}

} // namespace

ParamGraph parseParamText(const QByteArray &text, const QString &origin)
{
    if (text.size() > kMaxParamBytes)
        fail(origin, 1, QStringLiteral("%1 bytes, more than a graph file holds").arg(text.size()));
    QList<QByteArray> lines = text.split('\n');
    int lineNo = 0;
    // simplified() drops a trailing '\r' and collapses runs of blanks, so split(' ') yields no
    // empty tokens. On return lineNo is the 1-based number of the line just read.
    auto nextTokens = [&]() -> QList<QByteArray> {
        while (lineNo < lines.size()) {
            const QByteArray line = lines[lineNo++].simplified();
            if (!line.isEmpty())
                return line.split(' ');
        }
        // Blank lines are skipped above, so an empty list can only mean the end of the text.
        return {};
    };

    const QList<QByteArray> magic = nextTokens();
    // A token that is not a number converts to 0, which also differs from the magic number, so no
    // `ok` flag is needed.
    if (magic.size() != 1 || magic[0].toInt() != kMagic)
        fail(origin, lineNo, QStringLiteral("not an ncnn text graph (magic number %1 expected)").arg(kMagic));
    const QList<QByteArray> counts = nextTokens();
    if (counts.size() != 2)
        fail(origin, lineNo, QStringLiteral("layer and blob counts expected"));
    ParamGraph graph;
    const int layerCount = parseCount(counts[0], origin, lineNo, "layer count");
    graph.blobCount = parseCount(counts[1], origin, lineNo, "blob count");

    QSet<QString> blobs;
    QSet<QString> names;
    for (int i = 0; i < layerCount; ++i) {
        const QList<QByteArray> t = nextTokens();
        if (t.isEmpty())
            fail(origin, lineNo, QStringLiteral("%1 layers declared, %2 found").arg(layerCount).arg(i));
        if (t.size() < 4)
            fail(origin, lineNo, QStringLiteral("layer line too short"));
        ParamLayer layer;
        layer.line = lineNo;
        layer.type = QString::fromUtf8(t[0]);
        layer.name = QString::fromUtf8(t[1]);
        if (names.contains(layer.name))
            fail(origin, lineNo, QStringLiteral("layer name '%1' used twice").arg(layer.name));
        names.insert(layer.name);
        const int bottomCount = parseCount(t[2], origin, lineNo, "input count");
        const int topCount = parseCount(t[3], origin, lineNo, "output count");
        // Counted in qsizetype: declared counts near INT_MAX must not wrap the sum.
        if (qsizetype(bottomCount) + qsizetype(topCount) > t.size() - 4)
            fail(origin, lineNo,
                 QStringLiteral("layer '%1' lists fewer blobs than it declares").arg(layer.name));
        // For "Conv c0 1 1 in out 0=64" there are 7 tokens: t[4] goes to the inputs, t[5] to the
        // outputs, and the parameter loop starts at k = 6.
        int k = 4;
        for (int b = 0; b < bottomCount; ++b)
            layer.bottoms << QString::fromUtf8(t[k++]);
        for (int b = 0; b < topCount; ++b)
            layer.tops << QString::fromUtf8(t[k++]);
        // One layer's output is usually another's input; the set counts such a blob once.
        for (const QString &blob : std::as_const(layer.bottoms) + layer.tops)
            blobs.insert(blob);
        for (; k < t.size(); ++k) {
            const QByteArray &token = t[k];
            const qsizetype eq = token.indexOf('=');
            // Refuses both a missing '=' (-1) and an empty key (0).
            if (eq <= 0)
                fail(origin, lineNo, QStringLiteral("'%1' is not key=value").arg(QString::fromUtf8(token)));
            bool ok = false;
            int id = token.left(eq).toInt(&ok);
            if (!ok)
                fail(origin, lineNo,
                     QStringLiteral("bad parameter id in '%1'").arg(QString::fromUtf8(token)));
            ParamValue value;
            const QList<QByteArray> items = token.mid(eq + 1).split(',');
            // -23309=2,0.5,1 becomes id 9 with two values, the first item being the length. The
            // subtraction cannot overflow: even the smallest int gives 2147460348. A length of 0
            // with nothing after it is accepted as an empty array.
            if (id <= kArrayKeyBase) {
                id = kArrayKeyBase - id;
                value.array = true;
                const int n = parseCount(items[0], origin, lineNo, "array length");
                if (items.size() - 1 != qsizetype(n))
                    fail(origin, lineNo, QStringLiteral("array parameter %1 has the wrong length").arg(id));
                for (int j = 1; j <= n; ++j)
                    value.values.push_back(parseNumber(items[j], origin, lineNo));
            } else {
                if (id < 0 || items.size() != 1)
                    fail(origin, lineNo, QStringLiteral("bad parameter '%1'").arg(QString::fromUtf8(token)));
                value.values.push_back(parseNumber(items[0], origin, lineNo));
            }
            // emplace() leaves an existing entry alone and reports false. As array ids are decoded
            // by now, 9=... and -23309=... on one layer clash too.
            if (!layer.params.emplace(id, std::move(value)).second)
                fail(origin, lineNo, QStringLiteral("parameter %1 given twice").arg(id));
        }
        graph.layers.push_back(std::move(layer));
    }
    if (!nextTokens().isEmpty())
        fail(origin, lineNo, QStringLiteral("more layers than the %1 declared").arg(layerCount));
    if (blobs.size() != graph.blobCount)
        fail(origin, lineNo,
             QStringLiteral("%1 blobs declared, %2 used").arg(graph.blobCount).arg(blobs.size()));
    return graph;
}

} // namespace tarn::upscaler
