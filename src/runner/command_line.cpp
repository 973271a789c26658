/*
 * Turns the argument list into a CommandLine value without printing or exiting itself; the caller
 * acts on the result. Parse errors are settled first, then help, then version, and only then are
 * the options and sources for a normal run collected. An unknown option therefore wins over --help
 * on the same line.
 */
#include "command_line.h"

#include "core/source_arguments.h"

#include <QCommandLineParser>

namespace {

// Written by hand and not generated by the parser, so a new public option has to be added here as
// well. The text is printed as it stands and needs its own final line break.
QString helpText()
{
    return QStringLiteral(
        "用法：tarn-player [选项] [文件或网址…]\n"
        "Tarn Player 视频播放器。播放第一个文件或网址，其余的依次放进“最近播放”。\n"
        "已有播放器窗口在运行时，文件交给那个窗口播放。\n"
        "\n"
        "选项：\n"
        "  -h, --help      显示本帮助并退出\n"
        "  -v, --version   显示版本并退出\n"
        "  --new-window    在新窗口中播放，不交给已在运行的播放器\n"
        "\n"
        "文件或网址：本地视频文件（也可以是 file: URI），或 http/https 地址（包括 HLS 播放列表）。\n");
}

// Qt reads these itself when the application object is created; they must not count as unknown.
QList<QCommandLineOption> qtOwnOptions()
{
    QList<QCommandLineOption> options;
    // The value name makes these options consume the next argument. Without it, the xcb in
    // "-platform xcb" would be taken for a file to play.
    for (const char *name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
          "qwindowtitle", "style", "stylesheet", "session", "display", "geometry"})
        options << QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    // These are plain switches; declaring them with a value would swallow the file name that
    // follows.
    for (const char *name : {"reverse", "widgetcount", "sync", "nograb", "dograb"})
        options << QCommandLineOption(QString::fromLatin1(name));
    for (QCommandLineOption &option : options)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return options;
}

// Leaves sources, newWindow and updateFailure at their defaults, as the caller ends before using
// them.
CommandLine printAndExit(const QString &text, bool toStandardError, int exitCode)
{
    CommandLine result;
    result.action = CommandLine::Action::printAndExit;
    result.output = text;
    result.toStandardError = toStandardError;
    result.exitCode = exitCode;
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments, const QString &workingFolder)
{
    QCommandLineParser parser;
    // "-platform xcb" is one option with a value, as Qt itself reads it.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption newWindow(QStringLiteral("new-window"), QString());
    QCommandLineOption updateFailed(QStringLiteral("update-failed"), QString(), QStringLiteral("reason"));
    updateFailed.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, newWindow, updateFailed});
    parser.addOptions(qtOwnOptions());

    // The parser expects the program's path first.
    if (!parser.parse(QStringList{QStringLiteral("tarn-player")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // With no unknown name the failure is of another kind, such as a missing value, and Qt's
        // own message is used. The parser strips the dashes from names, so they are put back by
        // length: "x" is shown as "-x" and "foo" as "--foo", even when it was typed as "-foo".
        const QString reason =
            unknown.isEmpty()
                ? parser.errorText()
                : QStringLiteral("未知选项“%1%2”。")
                      .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                           unknown.first());
        return printAndExit(
            QStringLiteral("tarn-player：%1\n用 tarn-player --help 查看可用的选项。\n").arg(reason), true, 1);
    }
    if (parser.isSet(help))
        return printAndExit(helpText(), false, 0);
    if (parser.isSet(version))
        return printAndExit(QStringLiteral("Tarn Player %1\n").arg(QStringLiteral(TARN_VERSION)), false, 0);

    CommandLine result;
    result.newWindow = parser.isSet(newWindow);
    // The presence of updateFailure is itself a signal, as main() then skips the handover to a
    // running player. A blank reason still sets it, with a stock text in place of the empty one.
    if (parser.isSet(updateFailed)) {
        const QString reason = parser.value(updateFailed).trimmed();
        result.updateFailure = reason.isEmpty() ? QStringLiteral("更新程序没有给出原因") : reason;
    }
    // After a bare "--" the parser treats the rest as positional, so a file whose name starts with
    // a dash can still be given.
    for (const QString &argument : parser.positionalArguments()) {
        // A lone "-" would mean standard input, which the player cannot play.
        if (argument == QStringLiteral("-"))
            continue;
        result.sources << tarn::sourceFromArgument(argument, workingFolder);
    }
    return result;
}
