/*
 * Prepares ffmpeg's input and probe arguments and judges a run from the lines it printed. Error
 * lines are searched for a failed write and for a broken connection; the probe's lines give the
 * output's duration, which is compared with the expected one. If the two differ,
 * incompleteOutputMessage() words the result, with the broken connection as a possible reason. The
 * functions keep no state and start no process; running ffmpeg is left to the caller.
 */
#include "ffmpeg_checks.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tarn {

bool isNetworkSource(const QString &source)
{
    // The two slashes are required, so a Windows path such as "C:/a.mkv" is not mistaken for a
    // scheme.
    static const QRegularExpression address(QStringLiteral(R"(^[a-zA-Z][a-zA-Z0-9+.-]*://)"));
    return address.match(source).hasMatch();
}

QStringList ffmpegInputOptions(const QString &source, std::chrono::milliseconds networkTimeout)
{
    // ffmpeg applies options to the input that follows them, so the result belongs before that
    // input's "-i". A time-out of 15 s becomes "15000000".
    if (!isNetworkSource(source))
        return {};
    // Microseconds; the protocol layer gives up when a read or write waits longer.
    return {QStringLiteral("-rw_timeout"),
            QString::number(std::chrono::duration_cast<std::chrono::microseconds>(networkTimeout).count())};
}

std::optional<QString> ffmpegWriteFailure(const QStringList &errorLines)
{
    // Compared with lowered lines, so these must stay in lower case.
    static const QStringList writeWords{
        QStringLiteral("error writing trailer"),  QStringLiteral("av_interleaved_write_frame"),
        QStringLiteral("error muxing a packet"),  QStringLiteral("error submitting a packet to the muxer"),
        QStringLiteral("could not write header"), QStringLiteral("read-only file system"),
        QStringLiteral("file too large")};
    // A full disk or quota is looked for in all lines first: "Error writing trailer" may stand on
    // an earlier line than the one with the real reason.
    for (const QString &line : errorLines) {
        const QString lower = line.toLower();
        if (lower.contains(QLatin1String("no space left on device")))
            return QStringLiteral("磁盘空间不足");
        if (lower.contains(QLatin1String("disk quota exceeded")))
            return QStringLiteral("磁盘配额已用完");
    }
    for (const QString &line : errorLines) {
        const QString lower = line.toLower();
        if (std::any_of(writeWords.begin(), writeWords.end(),
                        [&](const QString &word) { return lower.contains(word); }))
            return QStringLiteral("写入输出文件失败：") + line.trimmed();
    }
    return std::nullopt;
}

bool ffmpegInputInterrupted(const QStringList &errorLines)
{
    static const QStringList words{QStringLiteral("timed out"),
                                   QStringLiteral("connection reset"),
                                   QStringLiteral("end of file"),
                                   QStringLiteral("broken pipe"),
                                   QStringLiteral("stream ends prematurely"),
                                   QStringLiteral("will reconnect"),
                                   QStringLiteral("input/output error")};
    // One matching line is enough, and "will reconnect" may come from a break that ffmpeg
    // recovered from. True therefore does not mean that the output is incomplete.
    return std::any_of(errorLines.begin(), errorLines.end(), [](const QString &line) {
        const QString lower = line.toLower();
        return std::any_of(words.begin(), words.end(),
                           [&](const QString &word) { return lower.contains(word); });
    });
}

QStringList ffmpegProbeArguments(const QString &path)
{
    // Without an output file ffmpeg prints the input's details and then exits with an error, so
    // the exit code does not tell whether the file opened.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), path};
}

std::optional<std::chrono::microseconds> durationFromProbe(const QStringList &lines)
{
    static const QRegularExpression durationLine(
        QStringLiteral(R"(^\s*Duration:\s*(\d+):(\d{2}):(\d{2}(?:\.\d+)?))"));
    for (const QString &line : lines) {
        const auto match = durationLine.match(line);
        if (!match.hasMatch())
            continue;
        // "00:01:30.50" gives 0 + 60 + 30.5 = 90.5 s, returned as 90500000 µs. "Duration: N/A"
        // does not match and is passed over.
        const double seconds = match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 +
                               match.captured(3).toDouble();
        if (seconds <= 0)
            return std::nullopt;
        return std::chrono::microseconds(qint64(std::llround(seconds * 1e6)));
    }
    return std::nullopt;
}

bool durationMatches(std::chrono::microseconds actual, std::chrono::microseconds expected)
{
    // The larger limit holds: 0.5 s up to about 16.7 s of media, 3 % beyond. For 100 s, anything
    // from 97 to 103 s passes.
    const double tolerance = std::max(0.5e6, double(expected.count()) * 0.03);
    return std::abs(double(actual.count() - expected.count())) <= tolerance;
}

QString incompleteOutputMessage(std::optional<std::chrono::microseconds> actual,
                                std::chrono::microseconds expected, bool inputInterrupted)
{
    const QString source = inputInterrupted ? QStringLiteral("网络读取超时或连接中断，") : QString();
    // No duration at all is worded as a file that cannot be opened, since there is no number to
    // compare.
    if (!actual)
        return source + QStringLiteral("生成的文件无法打开");
    return source + QStringLiteral("生成的文件不完整：时长 %1 秒，源视频 %2 秒")
                        .arg(double(actual->count()) / 1e6, 0, 'f', 1)
                        .arg(double(expected.count()) / 1e6, 0, 'f', 1);
}

} // namespace tarn
