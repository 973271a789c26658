// tarn-player: creates the application, the QML engine and the window, and hands the command-line
// arguments to the player.
#include "app_entry.h"
#include "native_process.h"
#include "title_bar_colors.h"
#include "window_channel_handler.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    prepareNativeProcess();
    tarn::prepareProcess();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tarn Player"));
    quitOnTerminationRequest();

    QStringList arguments = app.arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst(); // the program's own path

    WindowChannelHandler channel(applyTitleBarColors);
    // The title bar is coloured as soon as the window exists (dark at start), before it is shown.
    TitleBarWatcher titleBar([&channel](QWindow *window) { channel.setWindow(window); },
                             [&channel] { channel.reapply(); });
    int exitCode = 0;
    {
        tarn::TarnApplication player;
        {
            QQmlApplicationEngine engine;
            if (!player.start(engine, arguments, &channel)) {
                finishNativeProcess();
                return 1;
            }
            if (auto *window = qobject_cast<QWindow *>(engine.rootObjects().first()))
                channel.setWindow(window);
            exitCode = app.exec();
            player.shutdown();
        }
    }
    finishNativeProcess();
    return exitCode;
}
