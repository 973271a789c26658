#pragma once

#include "engine/media_engine.h"
#include "models/media_entry.h"
#include "screens/screen_context.h"
#include "screens/task_group.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarn {

class Clock;
class PendingTimer;
class Platform;
class ControlsVisibilityController;
class DownloadsController;
class FileAssociationsController;
class OfflineJobController;
class Playback;
class PlaybackController;
class RealtimeInterpolationController;
class SeekPreviewController;
class ShaderSuperResolutionController;
class SourcesController;
class TelemetryController;
class UpdatesController;

/// The player screen: a coordinator over one controller per feature, each a constant sub-object
/// with its own properties and signals (screen.playback.positionMs, screen.downloads.progress).
/// It owns the engine and keeps the rules that cross features: opening a source ends the offline
/// outputs and re-applies the real-time enhancements; an engine failure while an offline output
/// plays returns to the source; a renderer failure under a shader preset falls back to standard
/// scaling; the keys, the stage's taps and its context menu reach several features.
///
/// Everything runs on the UI thread. Flows hold a QPointer to their controller and check it (and
/// whether the screen is still mounted) after every wait.
class PlayerScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application entry")
    // The controllers are only declared here: each file includes those it drives. moc needs the
    // full types for the properties below.
    Q_MOC_INCLUDE("screens/controls_visibility_controller.h")
    Q_MOC_INCLUDE("screens/downloads_controller.h")
    Q_MOC_INCLUDE("screens/file_associations_controller.h")
    Q_MOC_INCLUDE("screens/offline_job_controller.h")
    Q_MOC_INCLUDE("screens/playback_controller.h")
    Q_MOC_INCLUDE("screens/realtime_interpolation_controller.h")
    Q_MOC_INCLUDE("screens/seek_preview_controller.h")
    Q_MOC_INCLUDE("screens/shader_super_resolution_controller.h")
    Q_MOC_INCLUDE("screens/sources_controller.h")
    Q_MOC_INCLUDE("screens/telemetry_controller.h")
    Q_MOC_INCLUDE("screens/updates_controller.h")

    /// Null until initialize() creates the engine (the views may load before that), then fixed.
    Q_PROPERTY(tarn::MediaEngine *engine READ engine NOTIFY engineChanged FINAL)
    Q_PROPERTY(tarn::PlaybackController *playback READ playbackController CONSTANT FINAL)
    Q_PROPERTY(tarn::ControlsVisibilityController *controls READ controls CONSTANT FINAL)
    Q_PROPERTY(tarn::SourcesController *sources READ sources CONSTANT FINAL)
    Q_PROPERTY(tarn::SeekPreviewController *seekPreview READ seekPreview CONSTANT FINAL)
    Q_PROPERTY(tarn::TelemetryController *telemetry READ telemetry CONSTANT FINAL)
    Q_PROPERTY(tarn::ShaderSuperResolutionController *superResolution READ superResolution CONSTANT FINAL)
    Q_PROPERTY(tarn::RealtimeInterpolationController *interpolation READ interpolation CONSTANT FINAL)
    Q_PROPERTY(tarn::OfflineJobController *aiSuperResolution READ aiSuperResolution CONSTANT FINAL)
    Q_PROPERTY(
        tarn::OfflineJobController *experimentalInterpolation READ experimentalInterpolation CONSTANT FINAL)
    Q_PROPERTY(tarn::DownloadsController *downloads READ downloads CONSTANT FINAL)
    Q_PROPERTY(tarn::UpdatesController *updates READ updates CONSTANT FINAL)
    Q_PROPERTY(tarn::FileAssociationsController *fileAssociations READ fileAssociations CONSTANT FINAL)
    /// True while the side panel waits for the first picture of the file the player started
    /// with (see holdSidePanelForFirstPicture()).
    Q_PROPERTY(bool sidePanelHeld READ sidePanelHeld NOTIFY sidePanelHeldChanged FINAL)
    /// The message bar's text (empty: hidden); the serial changes with every message shown.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged FINAL)
    Q_PROPERTY(int messageSerial READ messageSerial NOTIFY messageChanged FINAL)

public:
    using EngineFactory = std::function<std::unique_ptr<MediaEngine>()>;

    static constexpr std::chrono::milliseconds kMessageDuration{4000};
    static constexpr std::chrono::milliseconds kDefaultsDelay{350};

    /// Nothing starts until initialize(). `platform` and `clock` must outlive the state.
    PlayerScreenState(EngineFactory engineFactory, Platform *platform, Clock *clock,
                      QObject *parent = nullptr);
    ~PlayerScreenState() override;

    /// Creates the engine, binds the window and the engine's reports, schedules the engine's
    /// defaults. The initial source is opened by openInitialSource().
    void initialize(const std::optional<QString> &initialSource);
    /// Opens the initial source, if any (once).
    void openInitialSource();
    /// Cancels timers and jobs and disposes the engine; the state stays as an inert object.
    void dispose();
    bool isMounted() const { return m_context.mounted(); }

    MediaEngine *engine() const { return m_engine.get(); }
    /// Playback as the other features and the tests reach it; the views bind to the whole
    /// controller (its texts and menu choices) through the property.
    Playback *playback() const;
    ControlsVisibilityController *controls() const { return m_controls.get(); }
    SourcesController *sources() const { return m_sources.get(); }
    SeekPreviewController *seekPreview() const { return m_seekPreview.get(); }
    TelemetryController *telemetry() const { return m_telemetry.get(); }
    ShaderSuperResolutionController *superResolution() const { return m_superResolution.get(); }
    RealtimeInterpolationController *interpolation() const { return m_interpolation.get(); }
    OfflineJobController *aiSuperResolution() const { return m_aiSuperResolution.get(); }
    OfflineJobController *experimentalInterpolation() const { return m_experimentalInterpolation.get(); }
    DownloadsController *downloads() const { return m_downloads.get(); }
    UpdatesController *updates() const { return m_updates.get(); }
    FileAssociationsController *fileAssociations() const { return m_fileAssociations.get(); }
    QString message() const { return m_message; }
    int messageSerial() const { return m_messageSerial; }

    /// Opens `entry`; `start` is where playback begins (offline outputs and their sources take each
    /// other's place at the position reached).
    QCoro::Task<void> openMedia(MediaEntry entry, bool remember = true,
                                std::chrono::microseconds start = std::chrono::microseconds{0});
    void showMessage(const QString &text);
    /// Completes once no flow of the screen or of any of its controllers runs.
    QCoro::Task<void> idle();

    /// Where the player starts with a file: the side panel is built after its first picture (or
    /// after kSidePanelHoldLimit), so that building it does not hold up that picture.
    void holdSidePanelForFirstPicture();
    bool sidePanelHeld() const { return m_sidePanelHeld; }
    /// The stage shows a picture of the playing file.
    Q_INVOKABLE void pictureShown();
    static constexpr std::chrono::milliseconds kSidePanelHoldLimit{1500};

    /// The screen's key handler (the action table's shortcuts); whether the key was handled
    /// (key-down and repeat only). `modifiers` matter only where a shortcut needs Ctrl (Ctrl+O, Ctrl+U);
    /// every other key acts the same with or without them.
    Q_INVOKABLE bool handleKey(int key, int modifiers = Qt::NoModifier);
    /// A click on the stage: play or pause what is open.
    Q_INVOKABLE void stageTap();
    /// Opens what failed again.
    Q_INVOKABLE void retryCurrent();
    /// The stage context menu's entries for the present state, in the order of playerActions(): maps with
    /// "choice", "label", "icon", "checkable", "checked", "submenu"; a separator has the choice "separator".
    /// The track submenus ("subtitleTracks", "audioTracks") list the playback's track choices.
    Q_INVOKABLE QVariantList stageMenuEntries() const;
    /// Runs a context menu choice (the name of one of playerActions()).
    Q_INVOKABLE void chooseStageMenuAction(const QString &choice);

Q_SIGNALS:
    /// The engine was created (once, by initialize()).
    void engineChanged();
    void messageChanged();
    void sidePanelHeldChanged();
    /// The updater has been started: the application must end now with `exitCode` (0).
    void quitRequested(int exitCode);

private:
    PlaybackController *playbackController() const { return m_playback.get(); }
    void wireControllers();
    void bindEngine();
    void handleEngineError(const QString &text);
    void handleEngineWarning(const QString &text);
    void handleRendererFailure(const QString &text);
    void handleWindowMinimized();
    /// Interpolation first, then the scalers and shaders.
    QCoro::Task<void> reapplyEnhancements();
    QCoro::Task<void> openAtPosition(MediaEntry entry, std::chrono::microseconds position);
    QList<QObject *> controllers() const;
    // What the offline jobs and real-time interpolation ask of the other features.
    QCoro::Task<bool> makeWayForAiSuperResolution();
    QCoro::Task<double> aiSuperResolutionFrameRate();
    QCoro::Task<bool> makeWayForExperimentalInterpolation();
    QCoro::Task<double> experimentalInterpolationFrameRate();
    QCoro::Task<void> makeWayForRealtimeInterpolation();

    EngineFactory m_engineFactory;
    // Declared first: the controllers below use it until they are gone.
    ScreenContext m_context;
    std::unique_ptr<MediaEngine> m_engine;
    std::optional<QString> m_initialSource;
    QString m_message;
    int m_messageSerial = 0;
    std::unique_ptr<PendingTimer> m_messageTimer;
    std::unique_ptr<PendingTimer> m_defaultsTimer;
    std::unique_ptr<PendingTimer> m_sidePanelTimer;
    bool m_sidePanelHeld = false;
    TaskGroup m_tasks{this};

    std::unique_ptr<PlaybackController> m_playback;
    std::unique_ptr<ControlsVisibilityController> m_controls;
    std::unique_ptr<SourcesController> m_sources;
    std::unique_ptr<SeekPreviewController> m_seekPreview;
    std::unique_ptr<TelemetryController> m_telemetry;
    std::unique_ptr<ShaderSuperResolutionController> m_superResolution;
    std::unique_ptr<RealtimeInterpolationController> m_interpolation;
    std::unique_ptr<OfflineJobController> m_aiSuperResolution;
    std::unique_ptr<OfflineJobController> m_experimentalInterpolation;
    std::unique_ptr<DownloadsController> m_downloads;
    std::unique_ptr<UpdatesController> m_updates;
    std::unique_ptr<FileAssociationsController> m_fileAssociations;
};

} // namespace tarn
