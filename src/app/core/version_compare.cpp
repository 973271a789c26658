/*
 * Turns version strings into lists of numbers and ranks two of them by the first position that
 * differs.
 */
#include "version_compare.h"

#include <algorithm>
#include <limits>

namespace tarn {

namespace {

qint64 pieceValue(QStringView piece)
{
    if (piece.isEmpty())
        return 0;
    qint64 value = 0;
    for (const QChar c : piece) {
        // One stray character zeroes the whole piece: "3rc1" gives 0, not 3.
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c.unicode() - u'0';
        // A piece too large for 64 bits is not a number we can read.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

QList<qint64> versionParts(const QString &version)
{
    QString text = version.trimmed();
    if (text.startsWith(u'v'))
        text.remove(0, 1);
    // Suffixes go before the split, or their dots would add positions: "v1.4.0-rc.2+b7" must give
    // 1, 4, 0.
    text = text.section(u'+', 0, 0);
    text = text.section(u'-', 0, 0);
    QList<qint64> parts;
    for (const QStringView piece : QStringView(text).split(u'.'))
        parts.append(pieceValue(piece));
    return parts;
}

bool isNewerVersion(const QString &published, const QString &current)
{
    const QList<qint64> a = versionParts(published);
    const QList<qint64> b = versionParts(current);
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    // Equal throughout is not newer: "1.2" against "1.2.0", or "1.2.0" against "1.2.0-rc1".
    return false;
}

} // namespace tarn
