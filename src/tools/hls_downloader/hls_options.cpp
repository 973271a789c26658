/*
 * Turns the command line into an Options value, an error message or a help request. parseOptions
 * declares the options, lets QCommandLineParser split the arguments, then converts and checks the
 * values, stopping at the first problem. Values gather in a local Options that reaches the result
 * only when no error was recorded, so a caller that has ruled out help can test result.options
 * alone. Numbers and merge settings are checked before the required address, folder and name.
 */
#include "hls_options.h"

#include <QCommandLineParser>
#include <QDir>

namespace tarn::hls {

namespace {

// Accepts true and false in any letter case and nothing else, so 1, yes and an empty text fail. On
// failure *value is left untouched.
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
    // Empty parts are skipped, so an empty text succeeds and leaves *format as the caller set it.
    // A part without an equals sign, such as mp4, becomes a key with an empty value and ends as an
    // unknown key.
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
        "  --http-request-timeout <s>      give up a transfer after this long without data, or with less\n"
        "                                  than 2 KiB a second over this long (default 30)\n"
        "  --keep-free-bytes <n>           stop before the disk of either folder has less free (default 256 "
        "MiB)\n"
        "  --check-segments-count <bool>   accepted; every listed segment is always required\n"
        "  --no-log --no-ansi-color --auto-select --use-ffmpeg-concat-demuxer --disable-update-check\n"
        "                                  accepted; this downloader never logs to files, never colours,\n"
        "                                  always picks the best variant and never checks for updates\n");
}

ParsedOptions parseOptions(const QStringList &arguments)
{
    ParsedOptions result;
    QCommandLineParser parser;
    // The descriptions stay empty because the parser's own help is never shown; usage() is the
    // help text, so an option added here needs its line there too.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption tmpDir(QStringLiteral("tmp-dir"), QString(), QStringLiteral("folder"));
    const QCommandLineOption saveDir(QStringLiteral("save-dir"), QString(), QStringLiteral("folder"));
    const QCommandLineOption saveName(QStringLiteral("save-name"), QString(), QStringLiteral("name"));
    const QCommandLineOption ffmpeg(QStringLiteral("ffmpeg-binary-path"), QString(), QStringLiteral("path"));
    const QCommandLineOption mux(QStringLiteral("mux-after-done"), QString(), QStringLiteral("settings"));
    const QCommandLineOption checkSegments(QStringLiteral("check-segments-count"), QString(),
                                           QStringLiteral("bool"));
    const QCommandLineOption deleteAfterDone(QStringLiteral("del-after-done"), QString());
    const QCommandLineOption requestTimeout(QStringLiteral("http-request-timeout"), QString(),
                                            QStringLiteral("seconds"));
    const QCommandLineOption keepFree(QStringLiteral("keep-free-bytes"), QString(), QStringLiteral("bytes"));
    parser.addOptions({help, tmpDir, saveDir, saveName, ffmpeg, mux, checkSegments, deleteAfterDone,
                       requestTimeout, keepFree});
    // Accepted for the real downloader's command line; nothing here needs them.
    for (const char *flag :
         {"no-log", "no-ansi-color", "auto-select", "use-ffmpeg-concat-demuxer", "disable-update-check"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(flag), QString()));

    // The parser expects the program's path first.
    const bool parsed = parser.parse(QStringList{QStringLiteral("tarn-hls-downloader")} + arguments);
    // Looked at before the parse result, so -h still gives the help when another argument is
    // wrong.
    if (parser.isSet(help)) {
        result.help = true;
        return result;
    }
    if (!parsed) {
        const QStringList unknown = parser.unknownOptionNames();
        // The list of unknown names is empty for other mistakes, such as an option without its
        // value; the parser's own text serves then. Names come without dashes, so x is shown as -x
        // and foo as --foo.
        result.error = unknown.isEmpty() ? parser.errorText()
                                         : QStringLiteral("unknown option %1%2")
                                               .arg(unknown.first().size() == 1 ? QStringLiteral("-")
                                                                                : QStringLiteral("--"),
                                                    unknown.first());
        return result;
    }

    Options options;
    options.tmpDir = parser.isSet(tmpDir) ? parser.value(tmpDir) : QDir::tempPath();
    options.saveDir = parser.value(saveDir);
    options.saveName = parser.value(saveName);
    if (parser.isSet(ffmpeg))
        options.ffmpeg = parser.value(ffmpeg);
    options.deleteAfterDone = parser.isSet(deleteAfterDone);
    if (parser.isSet(requestTimeout)) {
        bool ok = false;
        options.requestTimeoutSeconds = parser.value(requestTimeout).toDouble(&ok);
        // Text that is not a number clears ok; zero and negative times are refused with the same
        // message. Fractions such as 2.5 pass.
        if (!ok || options.requestTimeoutSeconds <= 0) {
            result.error = QStringLiteral("--http-request-timeout expects a number of seconds");
            return result;
        }
    }
    if (parser.isSet(keepFree)) {
        bool ok = false;
        options.keepFreeBytes = parser.value(keepFree).toLongLong(&ok);
        // Zero is accepted here, unlike for the timeout. A number too large for qint64 clears ok
        // and is refused.
        if (!ok || options.keepFreeBytes < 0) {
            result.error = QStringLiteral("--keep-free-bytes expects a number of bytes");
            return result;
        }
    }
    // The option may be repeated: each occurrence is checked, and a later format overrides an
    // earlier one, so mp4 then mkv gives mkv.
    for (const QString &settings : parser.values(mux)) {
        if (!parseMux(settings, &options.muxFormat, &result.error))
            return result;
    }
    for (const QString &value : parser.values(checkSegments)) {
        // Only the spelling is checked; the value itself is dropped and changes nothing in
        // Options.
        if (bool ignored = false; !parseBool(value, &ignored)) {
            result.error = QStringLiteral("--check-segments-count expects true or false");
            return result;
        }
    }
    const QStringList inputs = parser.positionalArguments();
    if (inputs.size() > 1) {
        result.error = QStringLiteral("more than one input address: %1").arg(inputs.at(1));
        return result;
    }
    // value(0) gives an empty string for an empty list, which the first check below reports as a
    // missing address.
    options.input = inputs.value(0);

    // The first failing check sets the message. Both kinds of slash are refused on every platform,
    // as are the names "." and "..", because the name must stay a single entry in saveDir; "a..b"
    // passes.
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
