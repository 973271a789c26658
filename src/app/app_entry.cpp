#include "app_entry.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/instance_folders.h"
#include "engine/mpv_engine.h"
#include "platform/qt_platform.h"
#include "platform/qt_window_facility.h"
#include "screens/player_screen_state.h"
#include "tarn_app_state.h"
#ifdef TARN_HAVE_DBUS
#include "platform/mpris_service.h"
#endif

#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <clocale>

namespace tarn {

std::optional<QString> chooseInitialSource(const QStringList &arguments)
{
    return chooseStartSources(arguments).initial;
}

StartSources chooseStartSources(const QStringList &arguments)
{
    StartSources chosen;
    for (const QString &argument : arguments) {
        if (argument.startsWith(u'-'))
            continue;
        if (!chosen.initial)
            chosen.initial = argument;
        else if (!argument.trimmed().isEmpty())
            chosen.remembered << argument;
    }
    return chosen;
}

void prepareProcess()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

struct TarnApplication::Parts
{
    SystemClock clock;
    QtPlatform platform;
    std::unique_ptr<QtWindowFacility> window;
    QPointer<QQuickWindow> quickWindow;
    std::unique_ptr<TarnAppState> appState;
    std::unique_ptr<PlayerScreenState> screen;
#ifdef TARN_HAVE_DBUS
    std::unique_ptr<MprisService> mpris;
#endif
};

TarnApplication::TarnApplication() : m_parts(std::make_unique<Parts>()) {}

TarnApplication::~TarnApplication()
{
    shutdown();
}

bool TarnApplication::start(QQmlApplicationEngine &engine, const QStringList &sources, WindowChannel *channel)
{
    // libmpv needs the C numeric locale, which Qt may have changed when the application started.
    std::setlocale(LC_NUMERIC, "C");
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);

    // Folders left by players that died are removed before this one makes its own.
    prepareWorkFolders();
    // The playback engine is made first: without it there is no player to show.
    auto made = std::make_shared<std::unique_ptr<MediaEngine>>();
    try {
        *made = std::make_unique<MpvEngine>(MpvEngine::Options{processWorkFolder(), {}});
    } catch (...) {
        m_failure = failureText(std::current_exception());
        return false;
    }

    Parts &p = *m_parts;
    p.appState = std::make_unique<TarnAppState>(channel);
    p.screen = std::make_unique<PlayerScreenState>(
        [made]() -> std::unique_ptr<MediaEngine> {
            return *made ? std::move(*made)
                         : std::make_unique<MpvEngine>(MpvEngine::Options{processWorkFolder(), {}});
        },
        &p.platform, &p.clock);
    // An update ends the player once the updater has started; the updater waits for this process.
    QObject::connect(
        p.screen.get(), &PlayerScreenState::quitRequested, qApp,
        [](int exitCode) { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);

    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(p.appState.get())},
                                 {QStringLiteral("screenState"), QVariant::fromValue(p.screen.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/Tarn/qml/TarnApp.qml")));
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        m_failure = QStringLiteral("The window could not be created.");
        return false;
    }

    p.quickWindow = window;
    p.window = std::make_unique<QtWindowFacility>(window);
    p.platform.setWindow(p.window.get());
    p.window->setTitle(QStringLiteral("Tarn Player"));
    p.window->setMinimumSize(900, 580);
    p.window->resize(1280, 800);
    p.window->centre();
    p.window->show();
    p.window->focus();

    p.appState->attached();
    const StartSources chosen = chooseStartSources(sources);
    p.screen->initialize(chosen.initial);
    p.screen->sources()->rememberSources(chosen.remembered);
#ifdef TARN_HAVE_DBUS
    p.mpris = std::make_unique<MprisService>(p.screen.get(), [this] { raise(); });
#endif
    // The initial source opens as soon as the video output exists (the video item makes it while
    // the first frame is drawn), or after the first frame where no video output comes.
    auto *screen = p.screen.get();
    auto connections = std::make_shared<QList<QMetaObject::Connection>>();
    const std::optional<QString> updateFailure = m_updateFailure;
    const auto openInitialSource = [screen, connections, updateFailure] {
        for (const auto &connection : std::as_const(*connections))
            QObject::disconnect(connection);
        screen->firstFrameShown();
        // An updater that refused its package started us again to say why.
        if (updateFailure)
            screen->showMessage(QStringLiteral("更新失败：") + *updateFailure);
    };
    if (auto *mpv = qobject_cast<MpvEngine *>(screen->engine()))
        *connections << QObject::connect(mpv, &MpvEngine::videoOutputAttached, screen, openInitialSource);
    *connections << QObject::connect(window, &QQuickWindow::frameSwapped, screen, openInitialSource,
                                     Qt::QueuedConnection);
    return true;
}

void TarnApplication::openSources(const QStringList &sources)
{
    if (m_parts->screen)
        m_parts->screen->sources()->openSources(sources);
    raise();
}

void TarnApplication::raise()
{
    QQuickWindow *window = m_parts->quickWindow;
    if (!window)
        return;
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

void TarnApplication::shutdown()
{
#ifdef TARN_HAVE_DBUS
    if (m_parts)
        m_parts->mpris.reset();
#endif
    if (m_parts && m_parts->screen)
        m_parts->screen->dispose();
}

} // namespace tarn
