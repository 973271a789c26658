/*
 * Joins the controllers of the player screen into one object and owns the engine they share. The
 * constructor builds and wires the controllers, initialize makes the engine and binds it, and
 * dispose takes it all down again. Opening goes through openMedia, which clears what belonged to
 * the former source, hands the address to the engine and puts the enhancements back. Engine
 * failures come in through three handlers that choose between the stage, the message bar and a
 * fallback. Flows that wait may resume after the screen is gone, so they hold a QPointer to it and
 * test that before touching members.
 */
#include "screens/player_screen_state.h"

#include "common/errors.h"
#include "common/failure_texts.h"
#include "core/clock.h"
#include "core/source_arguments.h"
#include "core/uri.h"
#include "platform/platform.h"
#include "screens/controls_visibility_controller.h"
#include "screens/downloads_controller.h"
#include "screens/file_associations_controller.h"
#include "screens/offline_job_controller.h"
#include "screens/offline_job_kinds.h"
#include "screens/playback_controller.h"
#include "screens/player_actions.h"
#include "screens/realtime_interpolation_controller.h"
#include "screens/seek_preview_controller.h"
#include "screens/shader_super_resolution_controller.h"
#include "screens/sources_controller.h"
#include "screens/telemetry_controller.h"
#include "screens/updates_controller.h"

#include <QMetaProperty>
#include <QVariantMap>

namespace tarn {

using namespace std::chrono;

namespace {

// Used when the real-time interpolation has no target set: the offline file is then made at 60
// frames per second.
constexpr double kDefaultOfflineTarget = 60.0;
// Stands in when no engine is live or the engine reports no rate for the video.
constexpr double kDefaultFrameRate = 30.0;

} // namespace

// The order of construction matters: a controller taken by reference must already exist, so
// playback comes first and the controls come before the two real-time enhancements that use them.
PlayerScreenState::PlayerScreenState(EngineFactory engineFactory, Platform *platform, Clock *clock,
                                     QObject *parent)
    : QObject(parent), m_engineFactory(std::move(engineFactory)), m_context(platform, clock)
{
    m_context.setMessageSink([this](const QString &text) { showMessage(text); });
    m_playback = std::make_unique<PlaybackController>(m_context, this);
    m_controls = std::make_unique<ControlsVisibilityController>(m_context, *m_playback, this);
    m_sources = std::make_unique<SourcesController>(
        m_context, *m_playback,
        [this](MediaEntry entry, bool remember) { return openMedia(entry, remember); }, this);
    m_seekPreview = std::make_unique<SeekPreviewController>(m_context, *m_playback, this);
    // The callback reads two controllers that are built further down, so it must not be called
    // before the constructor has made them. The same holds for the callback given to the real-time
    // interpolation.
    m_telemetry = std::make_unique<TelemetryController>(
        m_context, *m_playback,
        [this] {
            return TelemetryController::RateContext{m_experimentalInterpolation->active(),
                                                    m_interpolation->enabled(), m_interpolation->target()};
        },
        this);
    m_superResolution = std::make_unique<ShaderSuperResolutionController>(
        m_context, *m_playback, *m_controls, [this] { return reapplyEnhancements(); }, this);
    m_interpolation = std::make_unique<RealtimeInterpolationController>(
        m_context, *m_controls, [this] { return makeWayForRealtimeInterpolation(); },
        [this] { return m_experimentalInterpolation->active(); }, this);
    m_aiSuperResolution =
        std::make_unique<OfflineJobController>(m_context, *m_playback, aiSuperResolutionJob(m_context), this);
    m_experimentalInterpolation = std::make_unique<OfflineJobController>(
        m_context, *m_playback, experimentalInterpolationJob(m_context), this);
    m_downloads = std::make_unique<DownloadsController>(m_context, *m_playback, this);
    m_updates = std::make_unique<UpdatesController>(m_context, this);
    m_fileAssociations = std::make_unique<FileAssociationsController>(m_context, this);
    // Named as the views reach them, which also tells them apart in diagnostics.
    const QMetaObject *meta = metaObject();
    // Starting at propertyOffset skips the properties inherited from QObject. Only constant
    // properties that hold an object are named, and they must be readable by now, so the loop
    // comes after the last controller is made.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isConstant()) {
            if (auto *controller = property.read(this).value<QObject *>())
                controller->setObjectName(QString::fromLatin1(property.name()));
        }
    }
    // Comes last because the connections and hooks dereference nearly every controller.
    wireControllers();
}

// Does nothing more when dispose has already run, since that returns early once the screen is
// unmounted.
PlayerScreenState::~PlayerScreenState()
{
    dispose();
}

Playback *PlayerScreenState::playback() const
{
    return m_playback.get();
}

// The list dispose walks to cut the engine's connections. A new controller that listens to the
// engine has to be added here, or it would still receive signals while the engine shuts down.
QList<QObject *> PlayerScreenState::controllers() const
{
    return {m_playback.get(),      m_controls.get(),          m_sources.get(),
            m_seekPreview.get(),   m_telemetry.get(),         m_superResolution.get(),
            m_interpolation.get(), m_aiSuperResolution.get(), m_experimentalInterpolation.get(),
            m_downloads.get(),     m_updates.get(),           m_fileAssociations.get()};
}

void PlayerScreenState::wireControllers()
{
    connect(m_playback.get(), &PlaybackController::openFileWanted, m_sources.get(),
            &SourcesController::pickLocalMedia);
    connect(m_playback.get(), &PlaybackController::retryWanted, this, &PlayerScreenState::retryCurrent);
    connect(m_telemetry.get(), &TelemetryController::fpsVisibleChanged, m_controls.get(),
            &ControlsVisibilityController::handlePointerActivity);
    // The badge follows what decides the rate shown.
    connect(m_interpolation.get(), &RealtimeInterpolationController::changed, m_telemetry.get(),
            &TelemetryController::refreshFps);
    connect(m_experimentalInterpolation.get(), &OfflineJobController::changed, m_telemetry.get(),
            &TelemetryController::refreshFps);
    connect(m_updates.get(), &UpdatesController::quitRequested, this, &PlayerScreenState::quitRequested);

    const auto openAt = [this](MediaEntry entry, microseconds position) {
        return openAtPosition(entry, position);
    };
    // The two offline jobs get mirrored hooks: each can ask whether the other is running, has its
    // own way of clearing the ground and its own source for the frame rate, and shares openAt for
    // opening a file at a position.
    m_aiSuperResolution->setHooks({[this] { return m_experimentalInterpolation->running(); },
                                   [this] { return makeWayForAiSuperResolution(); },
                                   [this] { return aiSuperResolutionFrameRate(); }, openAt});
    m_experimentalInterpolation->setHooks({[this] { return m_aiSuperResolution->running(); },
                                           [this] { return makeWayForExperimentalInterpolation(); },
                                           [this] { return experimentalInterpolationFrameRate(); }, openAt});
}

// Works once per object: dispose unmounts the screen but keeps the engine pointer, so a later call
// still returns at the first test. The initial source is only noted here; openInitialSource opens
// it.
void PlayerScreenState::initialize(const std::optional<QString> &initialSource)
{
    if (m_context.mounted() || m_engine)
        return;
    m_context.setMounted(true);
    m_engine = m_engineFactory();
    m_context.setEngine(m_engine.get());
    m_context.setWindow(m_context.platform() ? m_context.platform()->window() : nullptr);
    if (WindowFacility *window = m_context.window())
        connect(window, &WindowFacility::minimized, this, &PlayerScreenState::handleWindowMinimized);
    m_controls->bindWindow();
    bindEngine();
    Q_EMIT engineChanged();
    // Later than the first open, which they would otherwise hold up.
    m_defaultsTimer = m_context.clock()->singleShot(kDefaultsDelay, [this] {
        // The engine is looked up when the timer fires, not when it is set, because it may have
        // been closed in between.
        if (MediaEngine *engine = m_context.liveEngine())
            engine->applyPlaybackDefaults();
    });
    // Blank text counts as no source, so openInitialSource then has nothing to do.
    if (initialSource && !initialSource->trimmed().isEmpty())
        m_initialSource = initialSource->trimmed();
}

// The hold ends with the first call of pictureShown, whether that comes from outside or from the
// timer set here. Calling this again while the panel is held does not extend the limit.
void PlayerScreenState::holdSidePanelForFirstPicture()
{
    if (m_sidePanelHeld)
        return;
    m_sidePanelHeld = true;
    // Sound-only files, failed opens and slow streams show no picture soon, or never.
    m_sidePanelTimer = m_context.clock()->singleShot(kSidePanelHoldLimit, [this] { pictureShown(); });
    Q_EMIT sidePanelHeldChanged();
}

void PlayerScreenState::pictureShown()
{
    if (!m_sidePanelHeld)
        return;
    m_sidePanelHeld = false;
    m_sidePanelTimer.reset();
    Q_EMIT sidePanelHeldChanged();
}

// Taking the source out of the member before opening it makes a second call harmless: it finds
// nothing left to open.
void PlayerScreenState::openInitialSource()
{
    if (!m_context.mounted() || !m_initialSource)
        return;
    const QString source = *std::exchange(m_initialSource, std::nullopt);
    m_sources->openSources({source});
}

// Features are released first, while the screen still counts as mounted and the engine is still in
// place. Only then is the screen unmounted and the engine cut off from its listeners, so that
// nothing it signals while closing reaches a handler here. The engine itself is disposed last.
void PlayerScreenState::dispose()
{
    if (!m_context.mounted())
        return;
    m_controls->release();
    m_telemetry->release();
    m_messageTimer.reset();
    m_defaultsTimer.reset();
    m_sidePanelTimer.reset();
    // Running jobs and their outputs are released by their features.
    m_downloads->release();
    m_aiSuperResolution->release();
    m_experimentalInterpolation->release();
    m_seekPreview->release();
    if (WindowFacility *window = m_context.window())
        disconnect(window, nullptr, this, nullptr);
    m_context.setMounted(false);
    if (m_engine) {
        disconnect(m_engine.get(), nullptr, this, nullptr);
        for (QObject *controller : controllers())
            disconnect(m_engine.get(), nullptr, controller, nullptr);
    }
    m_playback->release();
    if (m_engine)
        m_engine->dispose();
}

void PlayerScreenState::bindEngine()
{
    MediaEngine *engine = m_engine.get();
    m_playback->bind(engine);
    m_telemetry->bind(engine);
    // An error stops on the stage or goes to the offline job whose output is playing, a warning
    // goes to the message bar, and a renderer failure may switch the shader preset off. dispose
    // undoes these connections.
    connect(engine, &MediaEngine::errorOccurred, this, &PlayerScreenState::handleEngineError);
    connect(engine, &MediaEngine::warningOccurred, this, &PlayerScreenState::handleEngineWarning);
    connect(engine, &MediaEngine::rendererFailed, this, &PlayerScreenState::handleRendererFailure);
}

// The common way in for new sources, retries and the files of the offline jobs. Failures do not
// reach the caller as exceptions: the catch at the end turns them into an error shown by the
// playback controller.
QCoro::Task<void> PlayerScreenState::openMedia(MediaEntry entry, bool rememberEntry, microseconds start)
{
    QPointer self(this);
    // An output is kept when the entry is that very output, since a finished job opens its file
    // through this same method; discarding it here would delete what is about to play.
    try {
        // An offline output gives way to whatever else is opened.
        if (m_aiSuperResolution->active() && !m_aiSuperResolution->plays(entry.source))
            m_aiSuperResolution->discardOutput();
        if (m_experimentalInterpolation->active() && !m_experimentalInterpolation->plays(entry.source))
            m_experimentalInterpolation->discardOutput();
        // Worked out before beginOpen, so an address that cannot be built is reported without the
        // playback controller having moved on to the new entry.
        const QString address = engineOpenAddress(entry);
        m_seekPreview->forgetSource();
        // The statistics stay open from one network source to the next but are closed for a local
        // file.
        if (!entry.isNetwork() && m_telemetry->statsVisible())
            m_telemetry->setStatsVisible(false);
        m_playback->beginOpen(entry);
        m_controls->show();
        if (rememberEntry)
            m_sources->remember(entry);

        // Throwing here leads to the catch below, so a closed engine is shown like any other
        // failed open.
        MediaEngine *engine = m_context.liveEngine();
        if (!engine)
            throw StateException(QStringLiteral("The player has been closed"));
        engine->open(address, start);
        co_await reapplyEnhancements();
        // The screen may have been deleted or disposed during the wait; the pointer is tested
        // first because reading m_context needs a living object.
        if (!self || !m_context.mounted())
            co_return;
        m_telemetry->refreshFps();
        m_controls->scheduleHide();
    } catch (...) {
        if (!self || !m_context.mounted())
            co_return;
        m_playback->showError(failureText(std::current_exception()));
    }
}

// The entry is not remembered, so switching between a source and its processed file leaves the
// remembered sources alone. A negative position becomes 0.
QCoro::Task<void> PlayerScreenState::openAtPosition(MediaEntry entry, microseconds position)
{
    // The engine drops a seek sent before the file has loaded: the position goes with the open.
    co_await openMedia(entry, false, std::max(position, 0us));
}

// One after the other, interpolation before super resolution. The check in between guards the
// second member access.
QCoro::Task<void> PlayerScreenState::reapplyEnhancements()
{
    QPointer self(this);
    co_await m_interpolation->reapply();
    if (!self)
        co_return;
    co_await m_superResolution->reapply();
}

// Tells the job whether it may go on: false means that the screen went away while the other
// enhancements were being switched off.
QCoro::Task<bool> PlayerScreenState::makeWayForAiSuperResolution()
{
    QPointer self(this);
    if (m_experimentalInterpolation->active()) {
        co_await m_experimentalInterpolation->disable();
        if (!self || !m_context.mounted())
            co_return false;
        // The source's frame rate reads empty until it has loaded again.
        co_await m_playback->waitUntilLoaded(10s);
        // The outcome of the wait is not looked at. If the source has still not loaded after 10
        // seconds the job goes on, and an empty rate then becomes 30.
        if (!self || !m_context.mounted())
            co_return false;
    }
    // The job upscales the source itself; shaders on top of its output would scale twice.
    co_await m_superResolution->switchOff();
    co_return self &&m_context.mounted();
}

QCoro::Task<double> PlayerScreenState::aiSuperResolutionFrameRate()
{
    // Encoding the frames at a wrong rate would put the picture out of step with the sound.
    MediaEngine *engine = m_context.liveEngine();
    if (!engine)
        co_return kDefaultFrameRate;
    const std::optional<double> rate = co_await engine->videoFrameRate();
    co_return rate.value_or(kDefaultFrameRate);
}

// Unlike its counterpart it does not wait for the source to load, because the rate for this job is
// the chosen target and not read from the video.
QCoro::Task<bool> PlayerScreenState::makeWayForExperimentalInterpolation()
{
    QPointer self(this);
    if (m_aiSuperResolution->active()) {
        co_await m_aiSuperResolution->disable();
        // Returning to the source may end with nothing open, and then there is nothing to
        // interpolate.
        if (!self || !m_context.mounted() || !m_playback->hasCurrent())
            co_return false;
    }
    m_controls->holdVisible();
    co_return true;
}

// Despite its place among the rate hooks this gives the rate to produce, not the source's: a
// target of 120 returns 120, no target returns 60.
QCoro::Task<double> PlayerScreenState::experimentalInterpolationFrameRate()
{
    // The file is made at the target: real-time interpolation on top of it would resample twice.
    const bool off = co_await m_interpolation->switchOff();
    // Going on would stack both interpolations, so the failure is thrown to whoever awaits the
    // hook.
    if (!off)
        throw StateException(QStringLiteral("无法关闭 MEMC 插帧"));
    co_return m_interpolation->target().value_or(kDefaultOfflineTarget);
}

// Only the interpolated file gives way; an upscaled one may keep playing under real-time
// interpolation.
QCoro::Task<void> PlayerScreenState::makeWayForRealtimeInterpolation()
{
    if (m_experimentalInterpolation->active())
        co_await m_experimentalInterpolation->disable();
}

// An error while an offline output is playing is handed to the job that made it, and the stage
// shows none. Any other error is shown on the stage with the controls brought up.
void PlayerScreenState::handleEngineError(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!m_context.mounted() || trimmed.isEmpty())
        return;
    const QString playing = m_playback->currentSource();
    for (OfflineJobController *job : {m_experimentalInterpolation.get(), m_aiSuperResolution.get()}) {
        if (m_playback->hasCurrent() && job->plays(playing)) {
            job->outputFailed(trimmed);
            return;
        }
    }
    m_playback->showError(trimmed);
    m_controls->show();
}

// A failure that leaves the picture playing is told in the message bar; the stage stays clear.
void PlayerScreenState::handleEngineWarning(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!m_context.mounted() || trimmed.isEmpty())
        return;
    showMessage(QStringLiteral("播放出现问题：") + localizedFailureText(trimmed));
}

// The video output refused what it was given: with a shader preset on, that preset is the cause
// and the screen falls back to standard scaling; otherwise it is only worth a message.
void PlayerScreenState::handleRendererFailure(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!m_context.mounted() || trimmed.isEmpty())
        return;
    // Preset 0 is treated as having no shader to blame, so such a failure is only reported as a
    // warning.
    if (m_superResolution->enabled() && m_superResolution->preset() != 0) {
        m_superResolution->recoverFromRendererFailure(trimmed);
        return;
    }
    handleEngineWarning(trimmed);
}

// A minimised player stops playing and stays paused when it comes back.
void PlayerScreenState::handleWindowMinimized()
{
    MediaEngine *engine = m_context.liveEngine();
    if (m_context.mounted() && m_playback->isPlaying() && engine)
        engine->pause();
}

// Messages are dropped while the screen is not mounted. Each new one raises the serial, so the
// same text shown twice can still be told apart; clearing the text leaves the serial as it is.
void PlayerScreenState::showMessage(const QString &text)
{
    if (!m_context.mounted())
        return;
    m_message = text;
    ++m_messageSerial;
    Q_EMIT messageChanged();
    // Replaces the timer of the message before, so that the older timeout does not cut the new
    // text short.
    m_messageTimer = m_context.clock()->singleShot(kMessageDuration, [this] {
        m_message.clear();
        Q_EMIT messageChanged();
    });
}

QCoro::Task<void> PlayerScreenState::idle()
{
    // A flow of one feature may start one of another: wait until every feature is at rest.
    QPointer self(this);
    // Each round scans all task groups below this object afresh, because work that just finished
    // may have started some in a group already passed. It returns only after a full scan finds
    // none busy, or when the screen is deleted.
    while (self) {
        TaskGroup *busy = nullptr;
        for (TaskGroup *group : findChildren<TaskGroup *>()) {
            if (group->busy()) {
                busy = group;
                break;
            }
        }
        if (!busy)
            co_return;
        co_await busy->idle();
    }
}

// False means that no action belongs to the key or that the action declined it, so the caller can
// tell an unused key from a handled one.
bool PlayerScreenState::handleKey(int key, int modifiers)
{
    const PlayerAction *action = playerActionForKey(key, modifiers);
    return action && action->run(*this);
}

void PlayerScreenState::stageTap()
{
    if (!m_playback->hasCurrent())
        return;
    m_controls->handlePointerActivity();
    m_playback->togglePlayback();
}

// beginRetry comes before the open so that a repeated request can be recognised and ignored. The
// entry is passed by value, which matters because the reference points into the playback
// controller and the open changes that controller's state.
void PlayerScreenState::retryCurrent()
{
    const std::optional<MediaEntry> &current = m_playback->current();
    if (current && !m_playback->retrying()) {
        m_playback->beginRetry();
        m_tasks.start(openMedia(*current));
    }
}

QVariantList PlayerScreenState::stageMenuEntries() const
{
    QVariantList entries;
    for (const PlayerAction &action : playerActions()) {
        // An action without an offered test is listed whenever it has a place in the menu; one
        // with a test is listed only while the test passes.
        if (action.menuPlace == PlayerMenuPlace::None || (action.offered && !action.offered(*this)))
            continue;
        // The name sent as choice is what chooseStageMenuAction gets back. An action without a
        // checked test is neither checkable nor checked.
        entries << QVariantMap{{QStringLiteral("choice"), QString::fromLatin1(action.name)},
                               {QStringLiteral("label"), QString::fromUtf8(action.menuText)},
                               {QStringLiteral("icon"), QString::fromUtf8(action.menuIcon)},
                               {QStringLiteral("checkable"), action.checked != nullptr},
                               {QStringLiteral("checked"), action.checked && action.checked(*this)},
                               {QStringLiteral("submenu"), action.menuPlace == PlayerMenuPlace::Submenu}};
    }
    return entries;
}

void PlayerScreenState::chooseStageMenuAction(const QString &choice)
{
    // The menu may close after the screen has gone; its choice is dropped then.
    if (!m_context.mounted())
        return;
    // A name that matches no menu action is ignored.
    if (const PlayerAction *action = playerMenuAction(choice))
        action->run(*this);
}

} // namespace tarn
