#include "app_entry.h"

#include "core/clock.h"
#include "core/instance_folders.h"
#include "core/update_service.h"
#include "engine/mpv_engine.h"
#include "platform/qt_platform.h"
#include "platform/qt_window_facility.h"
#include "screens/player_screen_state.h"
#include "tarn_app_state.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <clocale>

namespace tarn {

std::optional<QString> chooseInitialSource(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (!argument.startsWith(u'-'))
            return argument;
    }
    return std::nullopt;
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
    std::unique_ptr<TarnAppState> appState;
    std::unique_ptr<PlayerScreenState> screen;
};

TarnApplication::TarnApplication() : m_parts(std::make_unique<Parts>()) {}

TarnApplication::~TarnApplication()
{
    shutdown();
}

bool TarnApplication::start(QQmlApplicationEngine &engine, const QStringList &arguments, WindowChannel *channel)
{
    // libmpv needs the C numeric locale, which Qt may have changed when the application started.
    std::setlocale(LC_NUMERIC, "C");
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);

    // Folders left by players that died are removed before this one makes its own.
    prepareWorkFolders();
    Parts &p = *m_parts;
    p.appState = std::make_unique<TarnAppState>(channel);
    p.screen = std::make_unique<PlayerScreenState>(
        [] {
            return std::make_unique<MpvEngine>(MpvEngine::Options{processWorkFolder(), {}});
        },
        &p.platform, &p.clock);
    // An update ends the player once the updater has started; the updater waits for this process.
    QObject::connect(p.screen.get(), &PlayerScreenState::quitRequested, qApp,
                     [](int exitCode) { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);

    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(p.appState.get())},
                                 {QStringLiteral("screenState"), QVariant::fromValue(p.screen.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/Tarn/qml/TarnApp.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return false;

    p.window = std::make_unique<QtWindowFacility>(window);
    p.platform.setWindow(p.window.get());
    p.window->setTitle(QStringLiteral("Tarn Player"));
    p.window->setMinimumSize(900, 580);
    p.window->resize(1280, 800);
    p.window->centre();
    p.window->show();
    p.window->focus();

    p.appState->attached();
    p.screen->initialize(chooseInitialSource(arguments));
    // The initial source opens once the screen has drawn its first frame.
    auto *screen = p.screen.get();
    auto connection = std::make_shared<QMetaObject::Connection>();
    const std::optional<QString> updateFailure = UpdateService::updateFailureFromArguments(arguments);
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, screen,
        [screen, connection, updateFailure] {
            QObject::disconnect(*connection);
            screen->firstFrameShown();
            // An updater that refused its package started us again to say why.
            if (updateFailure)
                screen->showMessage(QStringLiteral("更新失败：") + *updateFailure);
        },
        Qt::QueuedConnection);
    return true;
}

void TarnApplication::shutdown()
{
    if (m_parts && m_parts->screen)
        m_parts->screen->dispose();
}

} // namespace tarn
