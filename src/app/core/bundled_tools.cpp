/*
 * Resolves helper programs to paths, turns titles into file names, and interprets what ffmpeg
 * prints. A lookup goes through a fixed series of places and stops at the first runnable file, and
 * a finder object packages that lookup for later calls. The progress helpers build on one another,
 * from a raw output line to microseconds to a clamped fraction. After a failed encode, one
 * function judges from the error lines whether another encoder is worth trying and another picks
 * the line to show. Nothing here starts a process or keeps state between calls.
 */
#include "bundled_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

namespace tarn {

namespace {

// A folder can carry the execute bit too, so the test for a regular file is needed beside the
// permission test. Windows has no such bit, and there existence as a file is enough.
bool isRunnableFile(const QString &path)
{
    const QFileInfo info(path);
#ifdef Q_OS_WIN
    return info.isFile();
#else
    return info.isFile() && info.isExecutable();
#endif
}

} // namespace

// The match is exact and case-sensitive, so the caller must already have dropped ".exe".
QString standInToolName(const QString &toolName)
{
    if (toolName == QLatin1String("realesrgan-ncnn-vulkan"))
        return QStringLiteral("tarn-upscaler");
    if (toolName == QLatin1String("N_m3u8DL-RE"))
        return QStringLiteral("tarn-hls-downloader");
    return {};
}

std::optional<QString> findBundledTool(const QString &fileName, const QString &folder, bool searchSystemPath)
{
    const QDir dir(folder);
#ifdef Q_OS_WIN
    Q_UNUSED(searchSystemPath);
    const QString path = dir.filePath(fileName);
    if (isRunnableFile(path))
        return QDir::toNativeSeparators(path);
    return std::nullopt;
#else
    QString name = fileName;
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    // A bare ".exe" leaves no name to look for.
    if (name.isEmpty())
        return std::nullopt;
    const QString beside = dir.filePath(name);
    if (isRunnableFile(beside))
        return beside;
    if (searchSystemPath) {
        const QString onPath = QStandardPaths::findExecutable(name);
        if (!onPath.isEmpty())
            return onPath;
    }
    const QString standIn = standInToolName(name);
    if (!standIn.isEmpty()) {
        const QString path = dir.filePath(standIn);
        if (isRunnableFile(path))
            return path;
    }
    return std::nullopt;
#endif
}

std::optional<QString> findBundledTool(const QString &fileName)
{
    // applicationDirPath() resolves the running executable's real location.
    return findBundledTool(fileName, QCoreApplication::applicationDirPath());
}

ToolFinder bundledToolFinder(const QString &folder, bool searchSystemPath)
{
    // Both settings are captured by value, so the finder can outlive the arguments it was made
    // from.
    return [folder, searchSystemPath](const QString &fileName) {
        // The application folder is looked up at each call, so a finder with an empty folder can
        // be built before the QCoreApplication exists, but not called before then.
        const QString where = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
        return findBundledTool(fileName, where, searchSystemPath);
    };
}

QString safeFileName(const QString &title)
{
    QString name = title.trimmed();
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar &c : name) {
        if (forbidden.contains(c))
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        return QStringLiteral("Tarn Player 视频");
    return name;
}

QString nativeJoin(const QString &folder, const QString &name)
{
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

QStringList ffmpegProgressArguments()
{
    return {QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-nostats")};
}

std::optional<qint64> parseOutTimeUs(const QString &line)
{
    static const QLatin1String key("out_time_us=");
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(key))
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.mid(key.size()).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> ffmpegProgressFraction(const QString &line, std::chrono::microseconds duration)
{
    if (duration.count() <= 0)
        return std::nullopt;
    const auto outTime = parseOutTimeUs(line);
    if (!outTime)
        return std::nullopt;
    // With 5,000,000 µs written of a 20,000,000 µs duration this gives 0.25. The clamp absorbs
    // negative times and output that runs slightly past the stated duration.
    const double fraction = double(*outTime) / double(duration.count());
    return std::clamp(fraction, 0.0, 1.0);
}

bool isFfmpegProgressEnd(const QString &line)
{
    return line.trimmed() == QLatin1String("progress=end");
}

bool isEncoderUnavailable(const QStringList &errorLines, const EncoderAttempt &attempt,
                          const QStringList &echoedTexts)
{
    // ffmpeg echoes container and stream metadata on its error stream as "key<padding>: value"
    // (keys are padded to 16 columns); those lines say nothing about the failure.
    static const QRegularExpression metadataLine(QStringLiteral(R"(^(?:[\w.-]+\s+|[\w.-]{16,})?:(?:\s|$))"));
    // Lines that describe the inputs and outputs, with their paths and titles.
    static const QRegularExpression streamLine(
        QStringLiteral(R"(^(?:input|output) #\d|^stream #\d|^stream mapping|^duration:)"));
    static const QStringList words{QStringLiteral("amf"), QStringLiteral("nvenc"), QStringLiteral("nvcuda"),
                                   QStringLiteral("cuda"), QStringLiteral("encoder")};
    QStringList unknownOptions;
    // Only option names matter here: "-qp_i" yields "unrecognized option 'qp_i'", while a value
    // such as "23" has no dash and is passed over. The patterns are lower case because each error
    // line is lowered before the comparison.
    for (const QString &argument : attempt.arguments) {
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            unknownOptions << QStringLiteral("unrecognized option '%1'").arg(argument.mid(1).toLower());
    }
    QStringList echoes;
    for (const QString &text : echoedTexts) {
        // Blank texts must be left out, since replacing an empty string would insert the marker
        // between all characters of a line and hide the words searched for. The slash variants
        // catch a path printed with either kind of separator.
        if (!text.trimmed().isEmpty())
            echoes << text.toLower() << QDir::fromNativeSeparators(text).toLower()
                   << QDir::toNativeSeparators(text).toLower();
    }
    // Longest first, so that a path goes before a title it contains.
    std::sort(echoes.begin(), echoes.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &raw : errorLines) {
        QString line = raw.trimmed().toLower();
        if (metadataLine.match(line).hasMatch() || streamLine.match(line).hasMatch())
            continue;
        // A visible marker takes the place of the text, so the pieces on either side cannot join
        // into one of the words below.
        for (const QString &echo : echoes)
            line.replace(echo, QStringLiteral("\u2026"));
        for (const QString &word : words) {
            if (line.contains(word))
                return true;
        }
        for (const QString &option : unknownOptions) {
            if (line.contains(option))
                return true;
        }
    }
    return false;
}

QString encoderFailureLine(const QStringList &errorLines, const EncoderAttempt &attempt,
                           const QString &fallback)
{
    // The search runs backwards because closing lines are often general: for "[libx264 @ …] bad
    // width" followed by "Conversion failed!", the first one is returned.
    for (auto it = errorLines.crbegin(); it != errorLines.crend(); ++it) {
        if (it->contains(attempt.encoder, Qt::CaseInsensitive))
            return *it;
    }
    return errorLines.isEmpty() ? fallback : errorLines.constLast();
}

} // namespace tarn
