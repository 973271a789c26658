#pragma once
// Naming and text helpers of the media download service: file names from titles, free paths in
// the target folder, extension guessing, byte sizes and the HLS downloader's progress lines.

#include <QString>
#include <QStringList>
#include <optional>

namespace tarn::download {

/// Endings cut off a title before it becomes a file name (first match only, case-insensitive).
const QStringList &titleEndings();
/// Extensions recognised at the end of an address's path.
const QStringList &pathEndings();
/// Files the HLS downloader may leave behind as its merged result.
const QStringList &hlsResultEndings();

/// "1.5 GB" / "12.3 MB" / "512 B" / "4.0 KB".
QString formatBytes(qint64 bytes);

/// A file name made from a media title: characters no file system accepts become "_", one known
/// media ending is removed, and an empty result becomes "Tarn Player 视频".
QString safeDownloadName(const QString &title);

/// The extension (without dot) for a response's content type and its address.
QString guessExtension(const QString &contentType, const QString &url);

/// `directory`/`fileName`, or the first free "stem (n).ext" when that exists.
QString availablePath(const QString &directory, const QString &fileName);

/// `baseName`, or the first "baseName (n)", for which no .mp4/.mkv/.ts file exists in `directory`.
QString availableBaseName(const QString &directory, const QString &baseName);

/// Progress read from one downloader output line.
struct LineProgress
{
    std::optional<double> fraction;
    QString status;
};

/// A line holding "42.5%" gives the fraction 0.425 and the trimmed line; any other non-blank line
/// gives no fraction and the trimmed line; a blank line gives nothing.
std::optional<LineProgress> progressFromLine(const QString &line);

} // namespace tarn::download
