#pragma once
// Judging what an ffmpeg run really did. ffmpeg may exit with 0 after it failed to write its output
// ("Error writing trailer … No space left on device") or after a network source ended early, so a
// job checks its error lines and then opens its output the way a player would.

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace tarn {

/// Whether `source` is a network address rather than a local path.
bool isNetworkSource(const QString &source);

/// Input options for `source`: a read time-out for network addresses (so a stalled server ends the
/// run instead of holding it for ever), nothing for local files.
QStringList ffmpegInputOptions(const QString &source, std::chrono::milliseconds networkTimeout);

/// The reason, for the user, when the error lines say that writing the output failed ("磁盘空间不足"
/// for a full disk); nullopt when they do not.
std::optional<QString> ffmpegWriteFailure(const QStringList &errorLines);

/// Whether the error lines say that a network read timed out or the connection broke.
bool ffmpegInputInterrupted(const QStringList &errorLines);

/// Arguments that make ffmpeg open `path` and print what it finds (its "Duration:" line).
QStringList ffmpegProbeArguments(const QString &path);

/// The container duration from the lines ffmpeg prints when it opens a file; nullopt when the file
/// could not be opened or has no duration.
std::optional<std::chrono::microseconds> durationFromProbe(const QStringList &lines);

/// Whether `actual` is `expected` within the tolerance that a finished job allows (half a second,
/// or 3 % of long media), so that an output cut short by a broken source is not taken for a whole one.
bool durationMatches(std::chrono::microseconds actual, std::chrono::microseconds expected);

/// The message for an output whose duration is not the source's.
QString incompleteOutputMessage(std::optional<std::chrono::microseconds> actual,
                                std::chrono::microseconds expected, bool inputInterrupted);

} // namespace tarn
