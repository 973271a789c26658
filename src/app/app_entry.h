#pragma once

#include <QStringList>
#include <memory>
#include <optional>

class QQmlApplicationEngine;

namespace tarn {

class WindowChannel;

/// The first argument, in command-line order, that does not begin with "-" (an empty one counts).
std::optional<QString> chooseInitialSource(const QStringList &arguments);

/// Prepares the process before the application object exists: OpenGL for Qt Quick (the video item
/// renders through OpenGL on every system) and the controls style.
void prepareProcess();

/// The running application: the root state, the screen state and the window set-up. Created after
/// the QGuiApplication; destroy it after the QML engine so the video item lets go of the engine first.
class TarnApplication
{
public:
    TarnApplication();
    ~TarnApplication();

    /// Loads the root into `engine` and starts the screen with `arguments` (without the program
    /// path). `channel` may be null. Returns false when the root or its window cannot be created.
    bool start(QQmlApplicationEngine &engine, const QStringList &arguments, WindowChannel *channel);
    /// Disposes the screen (timers, jobs, engine). Call before the QML engine goes away.
    void shutdown();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace tarn
