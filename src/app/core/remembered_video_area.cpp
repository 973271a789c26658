/*
 * Stores one rectangle as a text line of four window fractions (left, top, right, bottom) and
 * reads it back. Both the reader and the writer treat an empty path as nothing to do. The reader
 * checks every value it finds, while the writer checks none and returns silently on failure.
 */
#include "core/remembered_video_area.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <cmath>

namespace tarn {

namespace {

constexpr qint64 kMaxFileSize = 256; // four numbers and spaces

bool isFraction(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

} // namespace

QString rememberedVideoAreaFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/video-area");
}

std::optional<QRectF> readRememberedVideoArea(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return std::nullopt;
    const QStringList parts =
        QString::fromLatin1(file.read(kMaxFileSize)).simplified().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toDouble(&ok);
        if (!ok || !isFraction(values[i]))
            return std::nullopt;
    }
    const QRectF area(QPointF(values[0], values[1]), QPointF(values[2], values[3]));
    // Four valid fractions can still make an empty or inverted area: "0.8 0 0.2 1" has a width of
    // -0.6 and is refused.
    if (!(area.width() > 0) || !(area.height() > 0))
        return std::nullopt;
    return area;
}

void rememberVideoArea(const QString &path, const QRectF &area)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Four fractions take at most 36 bytes ("1.000000" four times, three blanks, a newline), well
    // within kMaxFileSize.
    const QByteArray line = QStringLiteral("%1 %2 %3 %4\n")
                                .arg(area.left(), 0, 'f', 6)
                                .arg(area.top(), 0, 'f', 6)
                                .arg(area.right(), 0, 'f', 6)
                                .arg(area.bottom(), 0, 'f', 6)
                                .toLatin1();
    // Without commit() QSaveFile drops its temporary file, so a short write keeps the earlier
    // area.
    if (file.write(line) == line.size())
        file.commit();
}

} // namespace tarn
