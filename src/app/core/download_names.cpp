/*
 * Derives names, extensions and progress values for downloads. A title is first reduced to a bare
 * stem, an extension is guessed from the response type or the address, and the name is then
 * numbered until it collides with nothing on disk. The name search only looks and reserves
 * nothing, so another writer can still take the name before the file is created.
 */
#include "core/download_names.h"

#include "core/uri.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tarn::download {

const QStringList &titleEndings()
{
    static const QStringList endings{".mp4", ".mkv", ".webm", ".mov", ".avi", ".m4v", ".ts", ".m3u8"};
    return endings;
}

// These carry no dot because guessExtension returns the matching entry as its result.
const QStringList &pathEndings()
{
    static const QStringList endings{"mp4", "mkv", "webm", "mov", "avi", "m4v", "ts"};
    return endings;
}

const QStringList &hlsResultEndings()
{
    static const QStringList endings{".mp4", ".mkv", ".ts"};
    return endings;
}

// Units step by 1024 and the label changes exactly at each boundary: 1023 gives "1023 B", 1024
// gives "1.0 KB" and 1536 gives "1.5 KB".
QString formatBytes(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * kib;
    constexpr qint64 gib = 1024 * mib;
    if (bytes >= gib)
        return QString::number(double(bytes) / double(gib), 'f', 2) + QStringLiteral(" GB");
    if (bytes >= mib)
        return QString::number(double(bytes) / double(mib), 'f', 1) + QStringLiteral(" MB");
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(double(bytes) / double(kib), 'f', 1) + QStringLiteral(" KB");
}

QString safeDownloadName(const QString &title)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString name = title.trimmed();
    for (QChar &c : name) {
        // Control characters are refused by Windows file systems as well.
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    const QString lower = name.toLower();
    // At most one ending is removed, so "clip.mp4.mkv" keeps "clip.mp4". A title of just ".mp4"
    // ends up empty and takes the fallback name.
    for (const QString &ending : titleEndings()) {
        if (lower.endsWith(ending)) {
            name.chop(ending.size());
            break;
        }
    }
    return name.isEmpty() ? QStringLiteral("Tarn Player 视频") : name;
}

QString guessExtension(const QString &contentType, const QString &url)
{
    // Parameters are cut off first: "video/webm; codecs=vp9" is reduced to "video/webm". The
    // declared type takes precedence over the address, which is consulted only when no type
    // matches.
    const QString mime = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (mime.contains(QLatin1String("webm")))
        return QStringLiteral("webm");
    if (mime.contains(QLatin1String("matroska")))
        return QStringLiteral("mkv");
    if (mime.contains(QLatin1String("quicktime")))
        return QStringLiteral("mov");
    if (mime.contains(QLatin1String("mpegurl")))
        return QStringLiteral("m3u8");
    const auto uri = parseUri(url);
    // Only the path is examined, so a query string after the file name does not hide its ending.
    const QString path = uri ? uri->path.toLower() : QString();
    for (const QString &ending : pathEndings()) {
        if (path.endsWith(QLatin1Char('.') + ending))
            return ending;
    }
    return QStringLiteral("mp4");
}

namespace {

// Any entry counts as taken, so a folder or a dangling link is never written through.
bool taken(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

QString availablePath(const QString &directory, const QString &fileName)
{
    const QDir dir(directory);
    // Splitting at the last dot puts the counter before the extension: if "clip.mp4" is taken,
    // "clip (2).mp4" is tried next, then "clip (3).mp4".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const QString extension = dot < 0 ? QString() : fileName.mid(dot);
    QString candidate = dir.filePath(fileName);
    for (int counter = 2; taken(candidate); ++counter)
        candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(counter).arg(extension));
    return candidate;
}

QString availableBaseName(const QString &directory, const QString &baseName)
{
    const QDir dir(directory);
    // A base name is free only when none of the result endings is taken, so an existing "show.ts"
    // alone moves "show" on to "show (2)".
    const auto free = [&](const QString &candidate) {
        return std::none_of(hlsResultEndings().begin(), hlsResultEndings().end(),
                            [&](const QString &ending) { return taken(dir.filePath(candidate + ending)); });
    };
    QString candidate = baseName;
    for (int counter = 2; !free(candidate); ++counter)
        candidate = QStringLiteral("%1 (%2)").arg(baseName).arg(counter);
    return candidate;
}

std::optional<LineProgress> progressFromLine(const QString &line)
{
    static const QRegularExpression percent(QStringLiteral("(\\d+(?:\\.\\d+)?)\\s*%"));
    const QString trimmed = line.trimmed();
    // The first percentage in the line counts: "Vid 12.5% 3MB/s" gives 0.125 with the whole
    // trimmed line as its text.
    const QRegularExpressionMatch match = percent.match(line);
    if (match.hasMatch()) {
        bool ok = false;
        const double number = match.captured(1).toDouble(&ok);
        std::optional<double> fraction;
        if (ok)
            fraction = std::clamp(number / 100.0, 0.0, 1.0);
        return LineProgress{fraction, trimmed};
    }
    if (trimmed.isEmpty())
        return std::nullopt;
    // Text without a percentage is still passed on as status, with no fraction.
    return LineProgress{std::nullopt, trimmed};
}

} // namespace tarn::download
