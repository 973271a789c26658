#pragma once

#include <QStringList>
#include <memory>
#include <optional>

class QQmlApplicationEngine;
class QQuickWindow;

namespace tarn {

class MpvEngine;

class WindowChannel;

/// The first argument, in command-line order, that does not begin with "-" (an empty one counts).
std::optional<QString> chooseInitialSource(const QStringList &arguments);

/// The sources a start opens: the initial one as chooseInitialSource picks it, and the later
/// arguments (not blank, not beginning with "-"), which go into the recent list behind it.
struct StartSources
{
    std::optional<QString> initial;
    QStringList remembered;
};
StartSources chooseStartSources(const QStringList &arguments);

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

    /// Creates the playback engine, loads the root into `engine` and starts the screen with
    /// `sources` (see chooseStartSources). `channel` may be null. Returns false, with failure()
    /// telling why, when the playback engine, the root or its window cannot be created.
    bool start(QQmlApplicationEngine &engine, const QStringList &sources, WindowChannel *channel);
    /// Before start(): the reason an updater gave when it refused its package and started this
    /// player again; shown once the screen is up.
    void setUpdateFailure(const QString &reason) { m_updateFailure = reason; }
    /// Why start() failed.
    QString failure() const { return m_failure; }
    /// Sources handed over by a later start of the player: opens them and brings the window up.
    void openSources(const QStringList &sources);
    /// Brings the window to the front (shown, not minimised, focused).
    void raise();
    /// Disposes the screen (timers, jobs, engine). Call before the QML engine goes away.
    void shutdown();

private:
    void startInitialSourceEarly(MpvEngine *mpv, const QString &initialSource);
    void releaseStartUpMemoryOnceSettled(QQuickWindow *window);

    struct Parts;
    std::unique_ptr<Parts> m_parts;
    QString m_failure;
    std::optional<QString> m_updateFailure;
};

} // namespace tarn
