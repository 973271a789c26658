#pragma once

#include "core/ai_super_resolution_service.h"
#include "core/clock.h"
#include "core/download_service.h"
#include "core/enhancement_settings.h"
#include "core/file_associations.h"
#include "core/experimental_interpolation_service.h"
#include "core/playback_telemetry.h"
#include "core/shader_service.h"
#include "core/thumbnail_service.h"
#include "core/update_service.h"
#include "engine/media_engine.h"
#include "models/media_entry.h"
#include "screens/file_association_dialog_state.h"
#include "screens/network_address_dialog_state.h"
#include "screens/update_available_dialog_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarn {

class Platform;
class WindowFacility;

/// The one state object of the player screen. It owns the engine, the services, the recent list,
/// the timers and every feature's fields. Fields the whole screen shows change together and then
/// emit changed() once; fast-changing values (position, duration, volume, buffering, fps,
/// statistics, seek preview, subtitle text, message) have their own signals.
///
/// Everything runs on the UI thread. Coroutines hold a QPointer to the state and check it (and
/// m_mounted) after every wait.
class PlayerScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application entry")

    // Rebuild fields (one changed() signal).
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY changed FINAL)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString currentSource READ currentSource NOTIFY changed FINAL)
    Q_PROPERTY(bool currentIsNetwork READ currentIsNetwork NOTIFY changed FINAL)
    Q_PROPERTY(bool currentIsHls READ currentIsHls NOTIFY changed FINAL)
    Q_PROPERTY(QString currentHost READ currentHost NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList recent READ recentForView NOTIFY changed FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed FINAL)
    Q_PROPERTY(QString subtitleName READ subtitleName NOTIFY changed FINAL)
    Q_PROPERTY(double rate READ rate NOTIFY changed FINAL)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY changed FINAL)
    Q_PROPERTY(bool isFullscreen READ isFullscreen NOTIFY changed FINAL)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool fpsVisible MEMBER m_fpsVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool playbackStatsVisible MEMBER m_playbackStatsVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool superResolutionEnabled MEMBER m_superResolutionEnabled NOTIFY changed FINAL)
    Q_PROPERTY(int superResolutionPreset MEMBER m_superResolutionPreset NOTIFY changed FINAL)
    Q_PROPERTY(bool superResolutionBusy MEMBER m_superResolutionBusy NOTIFY changed FINAL)
    Q_PROPERTY(bool interpolationEnabled MEMBER m_interpolationEnabled NOTIFY changed FINAL)
    Q_PROPERTY(bool interpolationBusy MEMBER m_interpolationBusy NOTIFY changed FINAL)
    Q_PROPERTY(double interpolationTarget READ interpolationTargetForView NOTIFY changed FINAL)
    Q_PROPERTY(bool aiSuperResolutionActive MEMBER m_aiSuperResolutionActive NOTIFY changed FINAL)
    Q_PROPERTY(bool aiSuperResolutionRunning MEMBER m_aiSuperResolutionRunning NOTIFY changed FINAL)
    Q_PROPERTY(double aiSuperResolutionProgress READ aiSuperResolutionProgressForView NOTIFY changed FINAL)
    Q_PROPERTY(QString aiSuperResolutionStatus MEMBER m_aiSuperResolutionStatus NOTIFY changed FINAL)
    Q_PROPERTY(
        bool experimentalInterpolationActive MEMBER m_experimentalInterpolationActive NOTIFY changed FINAL)
    Q_PROPERTY(
        bool experimentalInterpolationRunning MEMBER m_experimentalInterpolationRunning NOTIFY changed FINAL)
    Q_PROPERTY(double experimentalInterpolationProgress READ experimentalInterpolationProgressForView NOTIFY
                   changed FINAL)
    Q_PROPERTY(
        QString experimentalInterpolationStatus MEMBER m_experimentalInterpolationStatus NOTIFY changed FINAL)
    Q_PROPERTY(bool isDownloading MEMBER m_isDownloading NOTIFY changed FINAL)
    Q_PROPERTY(double downloadProgress READ downloadProgressForView NOTIFY changed FINAL)
    Q_PROPERTY(QString downloadStatus MEMBER m_downloadStatus NOTIFY changed FINAL)
    Q_PROPERTY(QString downloadTitle MEMBER m_downloadTitle NOTIFY changed FINAL)
    Q_PROPERTY(bool isCheckingUpdate MEMBER m_isCheckingUpdate NOTIFY changed FINAL)
    Q_PROPERTY(bool isUpdating MEMBER m_isUpdating NOTIFY changed FINAL)
    Q_PROPERTY(double updateProgress READ updateProgressForView NOTIFY changed FINAL)
    Q_PROPERTY(QString updateStatus MEMBER m_updateStatus NOTIFY changed FINAL)

    // Observable values, each with its own signal.
    Q_PROPERTY(double positionMs READ positionMs NOTIFY positionChanged FINAL)
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged FINAL)
    Q_PROPERTY(double durationMs READ durationMs NOTIFY durationChanged FINAL)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged FINAL)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged FINAL)
    Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged FINAL)
    Q_PROPERTY(QString subtitleText READ subtitleText NOTIFY subtitleTextChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged FINAL)
    Q_PROPERTY(int messageSerial READ messageSerial NOTIFY messageChanged FINAL)
    /// Null until initialize() creates the engine (the views may load before that), then fixed.
    Q_PROPERTY(tarn::MediaEngine *engine READ engine NOTIFY engineChanged FINAL)

public:
    using EngineFactory = std::function<std::unique_ptr<MediaEngine>()>;

    /// The state does not start anything until initialize(). `platform` and `clock` must outlive it.
    PlayerScreenState(EngineFactory engineFactory, Platform *platform, Clock *clock,
                      QObject *parent = nullptr);
    ~PlayerScreenState() override;

    static constexpr int kRecentLimit = 8;
    static constexpr std::chrono::milliseconds kControlsHideDelay{2600};
    static constexpr std::chrono::milliseconds kDefaultControlsHold{4000};
    static constexpr std::chrono::milliseconds kMessageDuration{4000};
    static constexpr std::chrono::milliseconds kDefaultsDelay{350};
    static constexpr std::chrono::seconds kSeekStep{10};
    static constexpr double kVolumeStep = 5.0;

    /// Creates the engine, binds the window and the engine events, schedules the engine defaults.
    /// The initial source is opened by firstFrameShown().
    void initialize(const std::optional<QString> &initialSource);
    /// Called once the screen has drawn its first frame: opens the initial source, if any.
    void firstFrameShown();
    /// Cancels timers and jobs and disposes the engine; the state stays as an inert object.
    void dispose();
    bool isMounted() const { return m_mounted; }

    // Read access (views and tests).
    const std::optional<MediaEntry> &current() const { return m_current; }
    const QList<MediaEntry> &recentEntries() const { return m_recent; }
    bool hasCurrent() const { return m_current.has_value(); }
    QString currentTitle() const { return m_current ? m_current->title : QString(); }
    QString currentSource() const { return m_current ? m_current->source : QString(); }
    bool currentIsNetwork() const { return m_current && m_current->isNetwork(); }
    bool currentIsHls() const;
    QString currentHost() const;
    QVariantList recentForView() const;
    QString errorText() const { return m_errorText.value_or(QString()); }
    bool hasError() const { return m_errorText.has_value(); }
    QString subtitleName() const { return m_subtitleName.value_or(QString()); }
    double rate() const { return m_rate; }
    bool isPlaying() const { return m_isPlaying; }
    bool loading() const { return m_loading; }
    bool isFullscreen() const { return m_isFullscreen; }
    bool controlsVisible() const { return m_controlsVisible; }
    std::chrono::microseconds position() const { return m_position; }
    std::chrono::microseconds duration() const { return m_duration; }
    double positionMs() const { return m_position.count() / 1000.0; }
    double durationMs() const { return m_duration.count() / 1000.0; }
    QString positionText() const;
    QString durationText() const;
    double volume() const { return m_volume; }
    double lastVolume() const { return m_lastVolume; }
    bool buffering() const { return m_buffering; }
    QString subtitleText() const { return m_subtitleText; }
    QString message() const { return m_message; }
    int messageSerial() const { return m_messageSerial; }
    MediaEngine *engine() const { return m_player.get(); }
    bool controlsHoldPending() const { return m_controlsHoldUntil.has_value(); }
    bool controlsHideTimerPending() const { return m_controlsHideTimer && m_controlsHideTimer->isActive(); }
    double interpolationTargetForView() const { return m_interpolationTarget.value_or(0.0); }
    double aiSuperResolutionProgressForView() const { return m_aiSuperResolutionProgress.value_or(-1.0); }
    double experimentalInterpolationProgressForView() const
    {
        return m_experimentalInterpolationProgress.value_or(-1.0);
    }
    double downloadProgressForView() const { return m_downloadProgress.value_or(-1.0); }
    double updateProgressForView() const { return m_updateProgress.value_or(-1.0); }

    // Operations. The QCoro ones are awaited by tests; the views call the void forms below.
    /// Opens `entry`; `start` is where playback begins (offline outputs and their sources take
    /// each other's place at the position reached).
    QCoro::Task<void> openMedia(MediaEntry entry, bool remember = true,
                                std::chrono::microseconds start = std::chrono::microseconds{0});
    QCoro::Task<void> openSourceArgument(QString text);
    /// Sources handed over from outside the screen (the command line, a second start of the
    /// player, a drop on the window, the desktop's media controls): the first is opened, the later
    /// ones go into the recent list behind it, in the order given. Blank ones are skipped.
    QCoro::Task<void> openSources(QStringList sources);
    /// Puts `sources` into the recent list so that the first given ends up newest.
    void rememberSources(const QStringList &sources);
    QCoro::Task<void> togglePlayback();
    QCoro::Task<void> seekBy(std::chrono::microseconds delta);
    QCoro::Task<void> seekTo(std::chrono::microseconds target);
    QCoro::Task<void> setVolume(double volume);
    QCoro::Task<void> toggleMute();
    QCoro::Task<void> setRate(double rate);
    QCoro::Task<void> handleStageTap();
    QCoro::Task<void> pickLocalMedia();
    void toggleFullscreen();
    /// The screen's key handler; returns whether the key was handled (key-down and repeat only).
    bool handleKeyEvent(int key);
    void showMessage(const QString &text);
    bool setMpvProperty(const QString &name, const QString &value);
    std::optional<QString> getMpvProperty(const QString &name);

    // View entry points.
    Q_INVOKABLE void requestTogglePlayback();
    Q_INVOKABLE void requestSeekBy(double deltaMs);
    Q_INVOKABLE void requestSeekTo(double targetMs);
    Q_INVOKABLE void requestVolume(double volume);
    Q_INVOKABLE void requestToggleMute();
    Q_INVOKABLE void requestRate(double rate);
    Q_INVOKABLE void requestToggleFullscreen() { toggleFullscreen(); }
    Q_INVOKABLE bool handleKey(int key) { return handleKeyEvent(key); }
    Q_INVOKABLE void requestStageTap();
    Q_INVOKABLE void openRecent(int index);
    Q_INVOKABLE void retryCurrent();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void requestPickLocalMedia();
    Q_INVOKABLE void requestOpenSources(const QStringList &sources);
    /// What was dropped on the window: its URLs, or else the first line of its text.
    Q_INVOKABLE void requestOpenDropped(const QList<QUrl> &urls, const QString &text);
    Q_INVOKABLE void scheduleControlsHide();
    Q_INVOKABLE void cancelControlsTimer();
    Q_INVOKABLE void holdControlsVisible(int durationMs = int(kDefaultControlsHold.count()));
    Q_INVOKABLE void handlePointerActivity();
    Q_INVOKABLE void handleControlsHover(bool hovered);
    Q_INVOKABLE void handleSidePanelHover(bool hovered);
    Q_INVOKABLE static QString formatTime(double ms);
    Q_INVOKABLE static QVariantList rates();

    // ---- Opening sources: network address dialog and subtitle files (player_screen_opening.cpp) ----
    Q_PROPERTY(tarn::NetworkAddressDialogState *networkDialog READ networkDialog NOTIFY changed FINAL)
public:
    /// Shows the network address dialog (the view opens it while networkDialog is set) and opens
    /// the address it returns.
    QCoro::Task<void> showNetworkDialog();
    /// Asks for a subtitle file and adds it to the media that plays; nothing while nothing is open.
    QCoro::Task<void> addSubtitleFile();
    NetworkAddressDialogState *networkDialog() const { return m_networkDialog; }
    Q_INVOKABLE void requestShowNetworkDialog();
    Q_INVOKABLE void requestAddSubtitleFile();

private:
    QPointer<NetworkAddressDialogState> m_networkDialog;

    // ---- Stage: context menu (player_screen_stage.cpp) ----
public:
    /// The context menu's entries for the present state, in order: maps with "choice", "label",
    /// "icon", "checkable", "checked"; a separator has the choice "separator".
    Q_INVOKABLE QVariantList stageMenuEntries() const;
    /// Runs a context menu choice (showFps, playbackStats, addSubtitle, download, fileAssociations).
    Q_INVOKABLE void chooseStageMenuAction(const QString &choice);
    Q_INVOKABLE void requestPlaybackStatsVisible(bool visible);
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed FINAL)

    // ---- Controls bar (player_screen_controls.cpp) ----
    /// The rate button's text: "1.0×", "0.5×", "0.75×", "1.33×".
    Q_INVOKABLE static QString rateLabel(double rate);

    // ---- Downloads: saving the current network media into a chosen folder (player_screen_downloads.cpp)
    // ----
public:
    /// The header button's and the stage menu's action: asks for a folder and downloads the current
    /// network media into it, following it in the download fields. Ignored while a download runs.
    QCoro::Task<void> downloadCurrentMedia();
    /// The task card's cancel action; nothing when no download runs.
    void cancelDownload();
    MediaDownloadService *downloadService();
    Q_INVOKABLE void requestDownloadCurrentMedia();
    Q_INVOKABLE void requestCancelDownload() { cancelDownload(); }

private:
    std::unique_ptr<MediaDownloadService> m_downloadService;
    // ---- end of downloads ----

    // ---- Playback telemetry: FPS badge and network statistics (player_screen_telemetry.cpp) ----
    Q_PROPERTY(QVariant fps READ fpsForView NOTIFY fpsChanged FINAL) // undefined while unknown
    Q_PROPERTY(QString fpsText READ fpsText NOTIFY fpsChanged FINAL)
    // Speed, cached, buffering, picture, frame rate as shown ("--" when unknown).
    Q_PROPERTY(
        QStringList playbackStatsTexts READ playbackStatsTextsForView NOTIFY playbackStatsChanged FINAL)
public:
    static constexpr std::chrono::milliseconds kFpsInterval{500};
    static constexpr std::chrono::milliseconds kStatsInterval{1000};
    void setFpsVisible(bool visible);
    /// One statistics poll (the timer starts one each second while the panel is shown).
    QCoro::Task<void> refreshPlaybackStats();
    const std::optional<double> &fps() const { return m_fps; }
    const std::optional<PlaybackStats> &playbackStats() const { return m_playbackStats; }
    QVariant fpsForView() const;
    QString fpsText() const { return fpsBadgeText(m_fps); }
    QStringList playbackStatsTextsForView() const { return playbackStatsTexts(m_playbackStats); }
    Q_INVOKABLE void requestFpsVisible(bool visible) { setFpsVisible(visible); }
Q_SIGNALS:
    void fpsChanged();
    void playbackStatsChanged();

private:
    void storeFps(std::optional<double> fps);
    void storePlaybackStats(std::optional<PlaybackStats> stats);
    std::optional<double> readNumber(const char *name);
    std::optional<double> readPositiveNumber(const char *name);
    std::optional<double> displayRefreshRate() const;
    std::optional<double> m_fps;
    std::optional<PlaybackStats> m_playbackStats;

    // ---- Shader super resolution (player_screen_shader_sr.cpp) ----
    // Presets as maps with "label", "summary", "detail", in selector order.
    Q_PROPERTY(QVariantList superResolutionPresets READ superResolutionPresets CONSTANT FINAL)
    Q_PROPERTY(QString superResolutionSummary READ superResolutionSummary NOTIFY changed FINAL)
public:
    QCoro::Task<void> toggleSuperResolution();
    QCoro::Task<void> setSuperResolutionPreset(int preset);
    /// The preset's properties; materialises its shaders first (throws when that fails).
    QCoro::Task<PropertyMap> superResolutionSettingsFor(int preset);
    /// Sets each property in order; stops at the first one that cannot be set and gives false.
    QCoro::Task<bool> applyMpvSettings(PropertyMap settings);
    ShaderService *shaderService();
    static QVariantList superResolutionPresets();
    QString superResolutionSummary() const;
    Q_INVOKABLE void requestToggleSuperResolution();
    Q_INVOKABLE void requestSuperResolutionPreset(int preset);

private:
    std::unique_ptr<ShaderService> m_shaderService;

    // ---- Real-time interpolation (player_screen_interpolation.cpp) ----
    // Target choices as maps with "value" (0 = automatic), "label", "selected", in menu order.
    Q_PROPERTY(QVariantList interpolationTargets READ interpolationTargets NOTIFY changed FINAL)
    Q_PROPERTY(QString interpolationTargetLabel READ interpolationTargetLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString interpolationTargetDetail READ interpolationTargetDetail NOTIFY changed FINAL)
public:
    QCoro::Task<void> toggleInterpolation();
    /// nullopt, 0 or less: follow the display.
    QCoro::Task<void> setInterpolationTarget(std::optional<double> target);
    const std::optional<double> &interpolationTarget() const { return m_interpolationTarget; }
    QVariantList interpolationTargets() const;
    QString interpolationTargetLabel() const;
    QString interpolationTargetDetail() const;
    Q_INVOKABLE void requestToggleInterpolation();
    Q_INVOKABLE void requestInterpolationTarget(double fps); // 0 or less: follow the display
private:
    /// The interpolation properties for a target, the automatic one resolved to the screen's rate.
    PropertyMap interpolationSettingsForTarget(std::optional<double> target) const;

    // ---- Updates and file associations (player_screen_updates.cpp, player_screen_file_associations.cpp)
    // ---- The views open a dialog while its state is set and answer through it.
    Q_PROPERTY(tarn::UpdateAvailableDialogState *updateDialog READ updateDialog NOTIFY changed FINAL)
    Q_PROPERTY(tarn::FileAssociationDialogState *fileAssociationDialog READ fileAssociationDialog NOTIFY
                   changed FINAL)
public:
    /// The header's update action: check, offer the update, download it, start the updater and
    /// then ask the application to end (quitRequested). One flow at a time.
    QCoro::Task<void> checkForUpdates();
    /// The stage menu's action: load the associated types, ask, write the chosen ones.
    QCoro::Task<void> showFileAssociationSettings();
    UpdateService *updateService();
    /// Points the update check at another manifest (tests, staging servers); ignored while a flow runs.
    void setUpdateManifestUrl(const QUrl &url);
    FileAssociationService *fileAssociationService();
    UpdateAvailableDialogState *updateDialog() const { return m_updateDialog; }
    FileAssociationDialogState *fileAssociationDialog() const { return m_fileAssociationDialog; }
    Q_INVOKABLE void requestCheckForUpdates();
    Q_INVOKABLE void requestShowFileAssociationSettings();
Q_SIGNALS:
    /// The engine was created (once, by initialize()).
    void engineChanged();
    /// The updater has been started: the application must end now with `exitCode` (0).
    void quitRequested(int exitCode);

private:
    /// The HTTP client of the state's network services, created on first use.
    QNetworkAccessManager *network();
    /// The found update's dialog; false when declined or when the screen went away meanwhile.
    QCoro::Task<bool> askToInstallUpdate(UpdateInfo info);
    // Shared so that a flow in flight keeps its service alive even if the screen goes away.
    std::shared_ptr<UpdateService> updateServiceShared();
    std::shared_ptr<FileAssociationService> fileAssociationServiceShared();
    QNetworkAccessManager *m_network = nullptr;
    std::optional<QUrl> m_updateManifestUrl; // nullopt: the address configured with the build
    std::shared_ptr<UpdateService> m_updateService;
    std::shared_ptr<FileAssociationService> m_fileAssociationService;
    QPointer<UpdateAvailableDialogState> m_updateDialog;
    QPointer<FileAssociationDialogState> m_fileAssociationDialog;
    bool m_fileAssociationFlowRunning = false; // one dialog and one write at a time
    // ---- end of updates and file associations ----

    // ---- Seek preview and offline enhancement (player_screen_seek_preview.cpp,
    //      player_screen_ai_super_resolution.cpp, player_screen_offline_interpolation.cpp) ----
    // The seek preview card's content: null while hidden, else a map with "positionMs",
    // "positionText", "loading", "hasThumbnail" and "image" (the PNG as a data: URL, or empty).
    Q_PROPERTY(QVariant seekPreview READ seekPreviewForView NOTIFY seekPreviewChanged FINAL)
public:
    /// What the seek preview card shows: the time under the pointer and its picture, if any.
    struct SeekPreviewState
    {
        std::chrono::microseconds position{0};
        std::optional<QByteArray> thumbnail; // PNG; none while loading or when none could be made
        bool loading = false;
    };
    static constexpr std::chrono::milliseconds kSeekPreviewDelay{140};

    /// Shows the card for `position` at once and asks for its picture after the pointer rests.
    void requestSeekPreview(std::chrono::microseconds position);
    /// Fetches the picture for `position`; the result is shown only if still wanted.
    QCoro::Task<void> loadSeekThumbnail(std::chrono::microseconds position);
    /// Hides the card and drops a pending fetch (a running extraction still fills the cache).
    void clearSeekPreview();
    const std::optional<SeekPreviewState> &seekPreview() const { return m_seekPreview; }
    QVariant seekPreviewForView() const;

    /// The side panel's AI switch: starts the job, or returns to the source while its output plays.
    QCoro::Task<void> toggleAiSuperResolution();
    /// The experimental interpolation switch, likewise.
    QCoro::Task<void> toggleExperimentalInterpolation();
    const std::optional<QString> &aiSuperResolutionOutputPath() const
    {
        return m_aiSuperResolutionOutputPath;
    }
    const std::optional<QString> &experimentalInterpolationOutputPath() const
    {
        return m_experimentalInterpolationOutputPath;
    }
    ThumbnailService *thumbnailService();
    AiSuperResolutionService *aiSuperResolutionService();
    ExperimentalInterpolationService *experimentalInterpolationService();

    Q_INVOKABLE void requestSeekPreview(double positionMs); // the hovered time, whole milliseconds
    Q_INVOKABLE void requestClearSeekPreview();
    Q_INVOKABLE void requestToggleAiSuperResolution();
    Q_INVOKABLE void requestCancelAiSuperResolution();
    Q_INVOKABLE void requestToggleExperimentalInterpolation();
    Q_INVOKABLE void requestCancelExperimentalInterpolation();
Q_SIGNALS:
    void seekPreviewChanged();

private:
    void setSeekPreview(std::optional<SeekPreviewState> preview);
    /// Steps 4 to 6 of disposal: offline jobs cancelled, their outputs deleted, thumbnails released.
    void releaseOfflineEnhancements();
    std::optional<SeekPreviewState> m_seekPreview;
    QString m_seekPreviewImage; // data: URL of m_seekPreview's picture
    std::unique_ptr<ThumbnailService> m_thumbnailService;
    std::unique_ptr<AiSuperResolutionService> m_aiSuperResolutionService;
    std::unique_ptr<ExperimentalInterpolationService> m_experimentalInterpolationService;
    std::optional<MediaEntry> m_aiSuperResolutionSource;
    std::chrono::microseconds m_aiSuperResolutionResumePosition{0};
    std::optional<MediaEntry> m_experimentalInterpolationSource;
    std::chrono::microseconds m_experimentalInterpolationResumePosition{0};
    // ---- end of seek preview and offline enhancement ----

Q_SIGNALS:
    void changed();
    void positionChanged();
    void durationChanged();
    void volumeChanged();
    void bufferingChanged();
    void subtitleTextChanged();
    void messageChanged();

private:
    void bindPlayerStreams();
    QCoro::Task<void> applyMpvDefaults();
    void remember(const MediaEntry &entry);
    void handleEngineError(const QString &text);
    void handleEngineWarning(const QString &text);
    void handleRendererFailure(const QString &text);
    void handleWindowMinimized();
    /// Tells the platform whether the display must stay awake (while playing) or may sleep.
    void keepDisplayAwake(bool awake);
    /// Waits until the file just opened has loaded (or failed, or another was opened), at most
    /// `limit`; true when it loaded.
    QCoro::Task<bool> waitUntilLoaded(std::chrono::milliseconds limit);
    void handleWindowFullScreen(bool fullScreen);
    /// Applies `mutate` and emits changed() once, if the screen is still mounted.
    void rebuild(const std::function<void()> &mutate);
    void showControls();
    void startTask(QCoro::Task<void> task);

    // Hooks into the enhancement features; each feature keeps its own file.
    QCoro::Task<void> reapplyEnhancements();
    QCoro::Task<void> refreshFps();
    QCoro::Task<void> discardAiSuperResolutionOutput();
    QCoro::Task<void> discardExperimentalOutput();
    QCoro::Task<void> disableAiSuperResolution();
    QCoro::Task<void> disableExperimentalInterpolation();
    /// Opens `entry` without remembering it, then seeks to `position` when that is past the start:
    /// how an offline output takes its source's place and how the source comes back.
    QCoro::Task<void> openAtPosition(MediaEntry entry, std::chrono::microseconds position);
    /// Whether an offline job started on `source` may show its output: the user has not opened
    /// something else meanwhile. Otherwise the output is dropped and the user told so.
    bool jobSourceStillCurrent(const MediaEntry &source, const QString &outputPath,
                               const std::function<void(const QString &)> &deleteOutput,
                               const QString &jobName);
    QCoro::Task<void> recoverFromShaderSuperResolution(QString errorText);
    void setPlaybackStatsVisible(bool visible);
    void clearThumbnailCache();

    EngineFactory m_engineFactory;
    Platform *m_platform;
    Clock *m_clock;
    bool m_mounted = false;
    std::optional<QString> m_initialSource;

    // Engine.
    std::unique_ptr<MediaEngine> m_player;
    QList<QMetaObject::Connection> m_subscriptions;

    // Observable values.
    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_duration{0};
    double m_volume = 100.0;
    bool m_buffering = false;
    QString m_subtitleText;
    QString m_message;
    int m_messageSerial = 0;
    std::unique_ptr<PendingTimer> m_messageTimer;

    // Playback state.
    QList<MediaEntry> m_recent;
    QPointer<WindowFacility> m_window;
    std::optional<MediaEntry> m_current;
    std::optional<QString> m_errorText;
    std::optional<QString> m_subtitleName;
    double m_rate = 1.0;
    double m_lastVolume = 100.0;
    bool m_isPlaying = false;
    bool m_loading = false;
    bool m_fileLoaded = false;   // the engine has loaded the file of the latest open
    bool m_displayAwake = false; // what the platform was last told

    // Controls visibility.
    bool m_controlsHovered = false;
    bool m_sidePanelHovered = false;
    bool m_isFullscreen = false;
    bool m_controlsVisible = true;
    std::optional<std::chrono::milliseconds> m_controlsHoldUntil;
    std::unique_ptr<PendingTimer> m_controlsHideTimer;

    // Telemetry.
    bool m_fpsVisible = false;
    bool m_playbackStatsVisible = false;
    bool m_fpsRefreshRunning = false;
    std::optional<qint64> m_lastCacheBytes;
    std::optional<std::chrono::milliseconds> m_lastStatsSampleTime;
    std::unique_ptr<PendingTimer> m_fpsTimer;
    std::unique_ptr<PendingTimer> m_statsTimer;

    // Seek preview.
    std::unique_ptr<PendingTimer> m_seekPreviewTimer;

    // Shader super resolution (preset: 0 lanczos, 1 fsrcnnx, 2 anime4k).
    bool m_superResolutionEnabled = false;
    int m_superResolutionPreset = 0;
    bool m_superResolutionBusy = false;
    bool m_shaderRecoveryRunning = false;

    // Real-time interpolation (no target = the display's own rate).
    bool m_interpolationEnabled = false;
    bool m_interpolationBusy = false;
    std::optional<double> m_interpolationTarget = 60.0;

    // AI super resolution.
    bool m_aiSuperResolutionActive = false;
    bool m_aiSuperResolutionRunning = false;
    std::optional<double> m_aiSuperResolutionProgress;
    QString m_aiSuperResolutionStatus;
    std::optional<QString> m_aiSuperResolutionOutputPath;

    // Offline interpolation.
    bool m_experimentalInterpolationActive = false;
    bool m_experimentalInterpolationRunning = false;
    std::optional<double> m_experimentalInterpolationProgress;
    QString m_experimentalInterpolationStatus;
    std::optional<QString> m_experimentalInterpolationOutputPath;

    // Downloads.
    bool m_isDownloading = false;
    std::optional<double> m_downloadProgress;
    QString m_downloadStatus;
    QString m_downloadTitle;

    // Updates.
    bool m_isCheckingUpdate = false;
    bool m_isUpdating = false;
    std::optional<double> m_updateProgress;
    QString m_updateStatus;
};

} // namespace tarn
