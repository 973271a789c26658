#include "hls_options.h"

#include <QDir>

namespace tarn::hls {

namespace {

bool parseBool(const QString &text, bool *value)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("true")) {
        *value = true;
        return true;
    }
    if (lower == QLatin1String("false")) {
        *value = false;
        return true;
    }
    return false;
}

// "format=mp4:muxer=ffmpeg"
bool parseMux(const QString &text, QString *format, QString *error)
{
    for (const QString &part : text.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString key = part.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        const QString value = part.section(QLatin1Char('='), 1).trimmed().toLower();
        if (key == QLatin1String("format")) {
            if (value != QLatin1String("mp4") && value != QLatin1String("mkv")) {
                *error = QStringLiteral("--mux-after-done: unsupported format '%1' (mp4 or mkv)").arg(value);
                return false;
            }
            *format = value;
        } else if (key == QLatin1String("muxer")) {
            if (value != QLatin1String("ffmpeg")) {
                *error = QStringLiteral("--mux-after-done: unsupported muxer '%1' (only ffmpeg)").arg(value);
                return false;
            }
        } else {
            *error = QStringLiteral("--mux-after-done: unknown key '%1'").arg(key);
            return false;
        }
    }
    return true;
}

} // namespace

QString usage()
{
    return QStringLiteral(
        "Usage: tarn-hls-downloader <playlist-url> --save-dir <folder> --save-name <name> [options]\n"
        "  --tmp-dir <folder>              folder for downloaded segments (default: system temp)\n"
        "  --ffmpeg-binary-path <path>     ffmpeg used for merging (default: ffmpeg)\n"
        "  --mux-after-done format=mp4:muxer=ffmpeg   merge into mp4 (or mkv)\n"
        "  --del-after-done                delete the segments after merging\n"
        "  --http-request-timeout <s>      give up a transfer after this long without data (default 30)\n"
        "  --check-segments-count <bool>   accepted; every listed segment is always required\n"
        "  --no-log --no-ansi-color --auto-select --use-ffmpeg-concat-demuxer --disable-update-check\n"
        "                                  accepted; this downloader never logs to files, never colours,\n"
        "                                  always picks the best variant and never checks for updates\n");
}

ParsedOptions parseOptions(const QStringList &arguments)
{
    ParsedOptions result;
    Options options;
    options.tmpDir = QDir::tempPath();
    const QStringList ignoredFlags{"--no-log", "--no-ansi-color", "--auto-select",
                                   "--use-ffmpeg-concat-demuxer", "--disable-update-check"};
    const QStringList valueFlags{"--tmp-dir",
                                 "--save-dir",
                                 "--save-name",
                                 "--ffmpeg-binary-path",
                                 "--mux-after-done",
                                 "--check-segments-count",
                                 "--http-request-timeout"};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.help = true;
            return result;
        }
        if (ignoredFlags.contains(arg))
            continue;
        if (arg == QLatin1String("--del-after-done")) {
            options.deleteAfterDone = true;
            continue;
        }
        if (valueFlags.contains(arg)) {
            if (i + 1 >= arguments.size()) {
                result.error = QStringLiteral("%1 needs a value").arg(arg);
                return result;
            }
            const QString value = arguments.at(++i);
            if (arg == QLatin1String("--tmp-dir")) {
                options.tmpDir = value;
            } else if (arg == QLatin1String("--save-dir")) {
                options.saveDir = value;
            } else if (arg == QLatin1String("--save-name")) {
                options.saveName = value;
            } else if (arg == QLatin1String("--ffmpeg-binary-path")) {
                options.ffmpeg = value;
            } else if (arg == QLatin1String("--mux-after-done")) {
                if (!parseMux(value, &options.muxFormat, &result.error))
                    return result;
            } else if (arg == QLatin1String("--http-request-timeout")) {
                bool ok = false;
                options.requestTimeoutSeconds = value.toDouble(&ok);
                if (!ok || options.requestTimeoutSeconds <= 0) {
                    result.error = QStringLiteral("--http-request-timeout expects a number of seconds");
                    return result;
                }
            } else if (bool ignored = false; !parseBool(value, &ignored)) {
                result.error = QStringLiteral("--check-segments-count expects true or false");
                return result;
            }
            continue;
        }
        if (arg.startsWith(QLatin1String("--"))) {
            result.error = QStringLiteral("unknown option %1").arg(arg);
            return result;
        }
        if (!options.input.isEmpty()) {
            result.error = QStringLiteral("more than one input address: %1").arg(arg);
            return result;
        }
        options.input = arg;
    }
    if (options.input.isEmpty())
        result.error = QStringLiteral("no playlist address given");
    else if (options.saveDir.isEmpty())
        result.error = QStringLiteral("--save-dir is required");
    else if (options.saveName.isEmpty())
        result.error = QStringLiteral("--save-name is required");
    else if (options.saveName.contains(QLatin1Char('/')) || options.saveName.contains(QLatin1Char('\\')) ||
             options.saveName == QLatin1String(".") || options.saveName == QLatin1String(".."))
        result.error = QStringLiteral("--save-name must be a plain file name");
    if (result.error.isEmpty())
        result.options = options;
    return result;
}

} // namespace tarn::hls
