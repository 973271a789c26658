// tarn-player: creates the application, the QML engine and the window, and hands the command-line
// arguments to the player.
#include "app_entry.h"
#include "window_channel_handler.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    tarn::prepareProcess();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tarn Player"));

    QStringList arguments = app.arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst(); // the program's own path

    WindowChannelHandler channel({});
    int exitCode = 0;
    {
        tarn::TarnApplication player;
        {
            QQmlApplicationEngine engine;
            if (!player.start(engine, arguments, &channel))
                return 1;
            if (auto *window = qobject_cast<QWindow *>(engine.rootObjects().first()))
                channel.setWindow(window);
            exitCode = app.exec();
            player.shutdown();
        }
    }
    return exitCode;
}
