// tarn-player: reads the command line, hands the files to a player that is already running or
// creates the application, the QML engine and the window, and passes the files to the player.
#include "app_entry.h"
#include "command_line.h"
#include "native_process.h"
#include "single_instance.h"
#include "title_bar_colors.h"
#include "window_channel_handler.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <cstdio>

namespace {

void print(const QString &text, bool toStandardError)
{
    const QByteArray bytes = text.toLocal8Bit();
    FILE *stream = toStandardError ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    prepareNativeProcess();
    // --help, --version and mistakes are answered before anything needs a display.
    const CommandLine commandLine = parseCommandLine(nativeArguments(argc, argv), QDir::currentPath());
    if (commandLine.action == CommandLine::Action::printAndExit) {
        print(commandLine.output, commandLine.toStandardError);
        finishNativeProcess();
        return commandLine.exitCode;
    }

    tarn::prepareProcess();
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tarn Player"));
    app.setApplicationVersion(QStringLiteral(TARN_VERSION));
    // Desktops match the window to tarn-player.desktop (its name and icon) by this.
    app.setDesktopFileName(QStringLiteral("tarn-player"));
    app.setWindowIcon(QIcon(QStringLiteral(":/tarn-player/tarn-player.svg")));
    quitOnTerminationRequest();

    SingleInstance instance;
    // A player restarted by the updater always opens its own window, to tell why the update failed.
    if (!commandLine.newWindow && !commandLine.updateFailure && instance.handOver(commandLine.sources)) {
        finishNativeProcess();
        return 0;
    }

    WindowChannelHandler channel(applyTitleBarColors);
    // The title bar is coloured as soon as the window exists (dark at start), before it is shown.
    TitleBarWatcher titleBar([&channel](QWindow *window) { channel.setWindow(window); },
                             [&channel] { channel.reapply(); });
    int exitCode = 0;
    {
        tarn::TarnApplication player;
        if (commandLine.updateFailure)
            player.setUpdateFailure(*commandLine.updateFailure);
        {
            QQmlApplicationEngine engine;
            if (!player.start(engine, commandLine.sources, &channel)) {
                print(QStringLiteral("tarn-player：无法启动播放器：%1\n").arg(player.failure()), true);
                finishNativeProcess();
                return 1;
            }
            if (auto *window = qobject_cast<QWindow *>(engine.rootObjects().first()))
                channel.setWindow(window);
            instance.listen([&player](const QStringList &sources) { player.openSources(sources); });
            exitCode = app.exec();
            instance.stopListening();
            player.shutdown();
        }
    }
    finishNativeProcess();
    return exitCode;
}
