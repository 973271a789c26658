#include "app_entry.h"

#include "common/errors.h"
#include "core/clock.h"
#include "core/instance_folders.h"
#include "core/remembered_video_area.h"
#include "core/source_arguments.h"
#include "engine/mpv_engine.h"
#include "platform/qt_platform.h"
#include "platform/qt_window_facility.h"
#include "platform/start_up_memory.h"
#include "platform/window_background.h"
#include "screens/player_screen_state.h"
#include "screens/sources_controller.h"
#include "tarn_app_state.h"
#include "theme/interface_font.h"
#include "video/early_video_output.h"
#ifdef TARN_HAVE_DBUS
#include "desktop/mpris_service.h"
#endif

#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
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
    // Qt Quick sizes its texture atlas after the screen (2048x1024 on a 1080p screen: 8 MiB that
    // are cleared, uploaded and kept from the first frame on). Only the canvases' small pictures go
    // into it here (the stage's corner masks, the brand mark's glyph: icons are a font, the shadow
    // has a texture of its own); 128x128 holds them in 64 KiB, where 512x512 kept 1 MiB. A larger
    // picture gets a texture of its own anyway.
    for (const char *name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"})
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, "128");
    // The window is drawn on the UI thread (basic render loop). Measured side by side against Qt's
    // render thread (bench/playback_side_by_side.py, 360p, 4 rounds of 12 s on two shared cores)
    // the two cost the same: threaded / basic 0.997 +- 0.014 CPU seconds, 214.0 against 213.7 MiB
    // resident. The UI thread waits for a render thread at every synchronisation, and libmpv's
    // drawing waits for each frame's display time either way. The basic loop is kept because the
    // early video output needs it: the first file starts in the window's own context before the
    // window is built. libmpv allows drawing on this thread because the engine only calls its
    // asynchronous functions. QSG_RENDER_LOOP=threaded still selects the render thread.
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    // Before its first window Qt makes a throwaway OpenGL context on the UI thread, to rule out
    // the drivers its render thread crashed on (drawing on two threads at once): the whole driver
    // load (70 ms here), which the early video output does meanwhile on a thread of its own. With
    // the basic loop nothing draws on two threads at once (the output's context is made there and
    // then used on the UI thread only), so the check is skipped.
    if (qgetenv("QSG_RENDER_LOOP") == "basic" && !qEnvironmentVariableIsSet("QT_OPENGL_NO_SANITY_CHECK"))
        qputenv("QT_OPENGL_NO_SANITY_CHECK", "1");
    // The scene is flat: without a depth buffer Qt Quick draws the opaque items back to front
    // instead of sorting them by depth, with the same picture. With a software rasteriser the
    // depth test and writes were 6-7 % of the playing player's CPU; the buffer itself is a
    // window-sized allocation. An empty QSG_NO_DEPTH_BUFFER keeps it.
    if (!qEnvironmentVariableIsSet("QSG_NO_DEPTH_BUFFER"))
        qputenv("QSG_NO_DEPTH_BUFFER", "1");
    // Nor a stencil buffer: Qt Quick clips with one only where a clipping item is rotated, and no
    // clipping item here is (the scissor clips the others). The software rasteriser still gave the
    // window a buffer for it (4 MiB at 1280x800) and cleared it every frame: 7 % of the playing
    // player's CPU at 360p. An empty QSG_NO_STENCIL_BUFFER keeps it.
    if (!qEnvironmentVariableIsSet("QSG_NO_STENCIL_BUFFER"))
        qputenv("QSG_NO_STENCIL_BUFFER", "1");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Texts are drawn from glyphs FreeType rasterises at their pixel size, hinted, as desktop
    // programs draw them: sharper at the interface's 11-16 px than Qt Quick's distance fields,
    // and cheaper to make. The first window's glyphs as distance fields delayed its first
    // picture by 17 ms (median of 8 starts side by side, two cores).
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
}

struct TarnApplication::Parts
{
    // Outlives the window, which draws in its context.
    std::unique_ptr<EarlyVideoOutput> earlyOutput;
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
    QFont font(interfaceFontFamily());
    font.setPixelSize(13);
    QGuiApplication::setFont(font);

    // Folders left by players that died are removed before this one makes its own.
    prepareWorkFolders();
    // The playback engine is made first: without it there is no player to show.
    auto made = std::make_shared<std::unique_ptr<MediaEngine>>();
    try {
        *made = std::make_unique<MpvEngine>(MpvEngine::Options{processWorkFolder(), {}});
    } catch (...) {
        m_failure = userFailureText(std::current_exception());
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

    const StartSources chosen = chooseStartSources(sources);
    const bool initialGiven = chosen.initial && !chosen.initial->trimmed().isEmpty();
    if (initialGiven) {
        p.screen->holdSidePanelForFirstPicture();
        startInitialSourceEarly(qobject_cast<MpvEngine *>(made->get()), *chosen.initial);
    }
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
    // The output has been in the making while the window was built.
    if (p.earlyOutput && p.earlyOutput->waitUntilMade())
        p.earlyOutput->adoptInto(window);
    else
        p.earlyOutput.reset();
    p.window = std::make_unique<QtWindowFacility>(window);
    p.platform.setWindow(p.window.get());
    p.window->setTitle(QStringLiteral("Tarn Player"));
    p.window->setMinimumSize(900, 580);
    p.window->resize(1280, 800);
    p.window->centre();
    paintWindowBackgroundUntilFirstFrame(window);
    p.window->show();
    p.window->focus();

    p.appState->attached();
    p.screen->initialize(chosen.initial);
    p.screen->sources()->rememberSources(chosen.remembered);
#ifdef TARN_HAVE_DBUS
    p.mpris = std::make_unique<MprisService>(p.screen.get(), [this] { raise(); });
#endif
    // The initial source opens now. Without an early output its requests to libmpv wait for the
    // video item's render context, which the window's first frame makes, and go out from the scene
    // graph's render thread (the UI thread itself under the basic render loop) the moment it
    // exists; where the first frame comes without one, they go out then, without video.
    auto *mpv = qobject_cast<MpvEngine *>(p.screen->engine());
    if (mpv && !p.earlyOutput) {
        mpv->holdRequestsUntilVideoOutput();
        QObject::connect(window, &QQuickWindow::frameSwapped, mpv, &MpvEngine::releaseHeldRequests,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        // A window that is never drawn (started on a screen that is off) still plays.
        QTimer::singleShot(std::chrono::seconds(3), mpv, &MpvEngine::releaseHeldRequests);
    }
    p.screen->openInitialSource();
    releaseStartUpMemoryOnceSettled(window);
    // An updater that refused its package started us again to say why.
    if (m_updateFailure)
        p.screen->showMessage(QStringLiteral("更新失败：") + *m_updateFailure);
    return true;
}

void TarnApplication::startInitialSourceEarly(MpvEngine *mpv, const QString &initialSource)
{
    // libmpv gets its video output and the file while the window is built (about 80 ms of QML
    // here, the output as long on a thread of its own), so that it opens, probes and starts
    // decoding meanwhile. The window then draws in the output's context and the video item takes
    // its render context over.
    Parts &p = *m_parts;
    if (!mpv)
        return;
    // Where the window showed the video last time is where it shows it now, unless the window
    // comes out otherwise: libmpv draws the first frame in place then.
    const std::optional<QRectF> lastArea = readRememberedVideoArea(rememberedVideoAreaFile());
    p.earlyOutput = EarlyVideoOutput::start(mpv->core(), lastArea ? EarlyVideoOutput::FirstFrames::inPlace
                                                                  : EarlyVideoOutput::FirstFrames::copied);
    if (!p.earlyOutput)
        return;
    if (lastArea)
        mpv->placeVideoAhead(*lastArea);
    // The instance is let go as soon as the item has the render context, or the engine goes.
    auto releaseOutput = [&p] {
        if (p.earlyOutput)
            p.earlyOutput->releaseCore();
    };
    QObject::connect(mpv, &MpvEngine::videoOutputAttached, mpv, releaseOutput);
    QObject::connect(mpv, &MpvEngine::disposing, mpv, releaseOutput);
    // The file's requests are held until the output exists and go out from its thread then.
    try {
        mpv->preopen(engineOpenAddress(mediaEntryForSource(initialSource.trimmed())));
    } catch (const TarnException &) {
        // The screen's own open of the source reports what is wrong.
    }
}

void TarnApplication::releaseStartUpMemoryOnceSettled(QQuickWindow *window)
{
    // Three seconds after the side panel has been built (after start, without a file) the first
    // picture, the panel and the controls' hiding (2.6 s after the open, then a 180 ms fade) have
    // been drawn; released before the hiding, the renderer grows again for it. At 1080p the heap's
    // release alone gave 252 MiB 5 s after the start instead of 257 with a release after five
    // seconds, and no more later (253 MiB at 11 s, against 254).
    PlayerScreenState *screen = m_parts->screen.get();
    auto releaseSoon = [screen, window] {
        QTimer::singleShot(std::chrono::seconds(3), window, [window] { releaseStartUpMemory(window); });
    };
    if (!screen->sidePanelHeld()) {
        releaseSoon();
        return;
    }
    QObject::connect(screen, &PlayerScreenState::sidePanelHeldChanged, screen, releaseSoon,
                     Qt::SingleShotConnection);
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
    if (m_parts && m_parts->screen) {
        if (auto *mpv = qobject_cast<MpvEngine *>(m_parts->screen->engine()); mpv && mpv->videoArea())
            rememberVideoArea(rememberedVideoAreaFile(), *mpv->videoArea());
        m_parts->screen->dispose();
    }
}

} // namespace tarn
