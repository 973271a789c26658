#include "screens/player_screen_state.h"

#include "core/errors.h"
#include "core/media_utils.h"
#include "core/source_arguments.h"
#include "core/uri.h"
#include "platform/platform.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QVariantMap>

namespace tarn {

using namespace std::chrono;

PlayerScreenState::PlayerScreenState(EngineFactory engineFactory, Platform *platform, Clock *clock,
                                     QObject *parent)
    : QObject(parent), m_engineFactory(std::move(engineFactory)), m_platform(platform), m_clock(clock)
{
}

PlayerScreenState::~PlayerScreenState()
{
    dispose();
}

void PlayerScreenState::initialize(const std::optional<QString> &initialSource)
{
    if (m_mounted || m_player)
        return;
    m_mounted = true;
    m_player = m_engineFactory();
    m_window = m_platform ? m_platform->window() : nullptr;
    if (m_window) {
        connect(m_window, &WindowFacility::fullScreenChanged, this,
                &PlayerScreenState::handleWindowFullScreen);
        connect(m_window, &WindowFacility::minimized, this, &PlayerScreenState::handleWindowMinimized);
    }
    bindPlayerStreams();
    Q_EMIT engineChanged();
    startTask(applyMpvDefaults());
    if (initialSource && !initialSource->trimmed().isEmpty())
        m_initialSource = initialSource->trimmed();
}

void PlayerScreenState::firstFrameShown()
{
    if (!m_mounted || !m_initialSource)
        return;
    const QString source = *std::exchange(m_initialSource, std::nullopt);
    startTask(openSourceArgument(source));
}

void PlayerScreenState::dispose()
{
    if (!m_mounted)
        return;
    cancelControlsTimer();
    m_fpsTimer.reset();
    m_statsTimer.reset();
    m_seekPreviewTimer.reset();
    m_messageTimer.reset();
    // Running jobs and their outputs are released by their features' services (owned here).
    if (m_downloadService)
        m_downloadService->cancel();
    releaseOfflineEnhancements();
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_mounted = false;
    for (const auto &subscription : std::as_const(m_subscriptions))
        disconnect(subscription);
    m_subscriptions.clear();
    keepDisplayAwake(false);
    if (m_player)
        m_player->dispose();
}

bool PlayerScreenState::currentIsHls() const
{
    return m_current && m_current->isNetwork() && isHlsSource(m_current->source);
}

QString PlayerScreenState::currentHost() const
{
    return m_current ? sourceHost(m_current->source) : QString();
}

QVariantList PlayerScreenState::recentForView() const
{
    QVariantList list;
    for (const MediaEntry &entry : m_recent) {
        list << QVariantMap{
            {QStringLiteral("title"), entry.title},
            {QStringLiteral("source"), entry.source},
            {QStringLiteral("network"), entry.isNetwork()},
            {QStringLiteral("host"), entry.isNetwork() ? sourceHost(entry.source) : QString()},
            {QStringLiteral("hls"), entry.isNetwork() && isHlsSource(entry.source)},
            {QStringLiteral("selected"), m_current && m_current->source == entry.source}};
    }
    return list;
}

QString PlayerScreenState::positionText() const
{
    return formatDuration(m_position);
}

QString PlayerScreenState::durationText() const
{
    return formatDuration(m_duration);
}

QString PlayerScreenState::formatTime(double ms)
{
    return formatDuration(microseconds(qint64(ms * 1000.0)));
}

void PlayerScreenState::rebuild(const std::function<void()> &mutate)
{
    if (!m_mounted)
        return;
    mutate();
    Q_EMIT changed();
}

void PlayerScreenState::startTask(QCoro::Task<void> task)
{
    // Tasks are eager and keep running when the handle goes away; each flow catches its own failures.
    Q_UNUSED(task);
}

QCoro::Task<void> PlayerScreenState::applyMpvDefaults()
{
    QPointer self(this);
    co_await QCoro::sleepFor(kDefaultsDelay);
    if (!self)
        co_return;
    setMpvProperty(QStringLiteral("hwdec"), QStringLiteral("auto-safe"));
    setMpvProperty(QStringLiteral("demuxer-readahead-secs"), QStringLiteral("8"));
}

bool PlayerScreenState::setMpvProperty(const QString &name, const QString &value)
{
    if (!m_player || !m_player->isAlive())
        return false;
    try {
        return m_player->setProperty(name, value);
    } catch (...) {
        return false;
    }
}

std::optional<QString> PlayerScreenState::getMpvProperty(const QString &name)
{
    if (!m_player || !m_player->isAlive())
        return std::nullopt;
    try {
        return m_player->getProperty(name);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<void> PlayerScreenState::openSourceArgument(QString text)
{
    // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
    const MediaEntry opened = mediaEntryForSource(text);
    co_await openMedia(opened);
}

QCoro::Task<void> PlayerScreenState::openAtPosition(MediaEntry entry, microseconds position)
{
    // The engine drops a seek sent before the file has loaded: the position goes with the open.
    co_await openMedia(entry, false, std::max(position, 0us));
}

bool PlayerScreenState::jobSourceStillCurrent(const MediaEntry &source, const QString &outputPath,
                                              const std::function<void(const QString &)> &deleteOutput,
                                              const QString &jobName)
{
    if (m_current && m_current->source == source.source)
        return true;
    // The user opened something else while the job ran: what plays now is not interrupted, and
    // the output, made for a video no longer shown, is not kept.
    deleteOutput(outputPath);
    showMessage(jobName + QStringLiteral("处理已完成，但播放的视频已更换，结果未使用"));
    return false;
}

QCoro::Task<void> PlayerScreenState::openMedia(MediaEntry entry, bool rememberEntry, microseconds start)
{
    QPointer self(this);
    try {
        if (m_aiSuperResolutionActive && entry.source != m_aiSuperResolutionOutputPath.value_or(QString())) {
            co_await discardAiSuperResolutionOutput();
            if (!self)
                co_return;
        }
        if (m_experimentalInterpolationActive &&
            entry.source != m_experimentalInterpolationOutputPath.value_or(QString())) {
            co_await discardExperimentalOutput();
            if (!self)
                co_return;
        }
        const QString address = entry.isNetwork() ? entry.source : fileUriFromPath(entry.source);
        clearThumbnailCache();
        if (!entry.isNetwork() && m_playbackStatsVisible)
            setPlaybackStatsVisible(false);
        rebuild([&] {
            m_current = entry;
            m_errorText.reset();
            m_loading = true;
            m_controlsVisible = true;
            m_subtitleName.reset();
            m_fileLoaded = false;
        });
        // Observable values notify on their own.
        if (m_position != 0us) {
            m_position = 0us;
            Q_EMIT positionChanged();
        }
        if (m_duration != 0us) {
            m_duration = 0us;
            Q_EMIT durationChanged();
        }
        if (rememberEntry)
            remember(entry);

        if (!m_player || !m_player->isAlive())
            throw StateException(QStringLiteral("The player has been closed"));
        m_player->open(address, start);
        co_await reapplyEnhancements();
        if (!self || !m_mounted)
            co_return;
        if (m_fpsVisible) {
            co_await refreshFps();
            if (!self || !m_mounted)
                co_return;
        }
        scheduleControlsHide();
    } catch (...) {
        if (!self || !m_mounted)
            co_return;
        const QString text = failureText(std::current_exception());
        rebuild([&] {
            m_errorText = text;
            m_loading = false;
        });
    }
}

void PlayerScreenState::remember(const MediaEntry &entry)
{
    rebuild([&] {
        m_recent.removeIf([&](const MediaEntry &e) { return e.source == entry.source; });
        m_recent.prepend(entry);
        while (m_recent.size() > kRecentLimit)
            m_recent.removeLast();
    });
}

void PlayerScreenState::bindPlayerStreams()
{
    MediaEngine *engine = m_player.get();
    m_subscriptions << connect(engine, &MediaEngine::positionChanged, this, [this](microseconds p) {
        if (p != m_position) {
            m_position = p;
            Q_EMIT positionChanged();
        }
    });
    m_subscriptions << connect(engine, &MediaEngine::durationChanged, this, [this](microseconds d) {
        if (d != m_duration) {
            m_duration = d;
            Q_EMIT durationChanged();
        }
    });
    m_subscriptions << connect(engine, &MediaEngine::volumeChanged, this, [this](double v) {
        if (v != m_volume) {
            m_volume = v;
            Q_EMIT volumeChanged();
        }
    });
    m_subscriptions << connect(engine, &MediaEngine::rateChanged, this, [this](double r) {
        if (m_mounted && r != m_rate)
            rebuild([&] { m_rate = r; });
    });
    m_subscriptions << connect(engine, &MediaEngine::bufferingChanged, this, [this](bool b) {
        if (b != m_buffering) {
            m_buffering = b;
            Q_EMIT bufferingChanged();
        }
    });
    m_subscriptions << connect(engine, &MediaEngine::playingChanged, this, [this](bool playing) {
        if (!m_mounted)
            return;
        rebuild([&] {
            m_isPlaying = playing;
            m_loading = false;
        });
        keepDisplayAwake(playing);
        if (playing) {
            scheduleControlsHide();
        } else {
            cancelControlsTimer();
            if (!m_controlsVisible)
                rebuild([&] { m_controlsVisible = true; });
        }
    });
    m_subscriptions << connect(engine, &MediaEngine::completedChanged, this, [this](bool completed) {
        if (completed && m_mounted)
            rebuild([&] { m_controlsVisible = true; });
    });
    m_subscriptions << connect(engine, &MediaEngine::errorOccurred, this,
                               &PlayerScreenState::handleEngineError);
    m_subscriptions << connect(engine, &MediaEngine::warningOccurred, this,
                               &PlayerScreenState::handleEngineWarning);
    m_subscriptions << connect(engine, &MediaEngine::rendererFailed, this,
                               &PlayerScreenState::handleRendererFailure);
    m_subscriptions << connect(engine, &MediaEngine::fileLoaded, this, [this] { m_fileLoaded = true; });
    m_subscriptions << connect(engine, &MediaEngine::subtitleTextChanged, this, [this](const QString &text) {
        if (text != m_subtitleText) {
            m_subtitleText = text;
            Q_EMIT subtitleTextChanged();
        }
    });
}

void PlayerScreenState::handleEngineError(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!m_mounted || trimmed.isEmpty())
        return;
    const QString currentSource = m_current ? m_current->source : QString();
    if (m_experimentalInterpolationActive && m_current &&
        currentSource == m_experimentalInterpolationOutputPath.value_or(QString())) {
        startTask(disableExperimentalInterpolation());
        showMessage(QStringLiteral("实验性插帧文件无法播放，已恢复原视频。") + trimmed);
        return;
    }
    if (m_aiSuperResolutionActive && m_current &&
        currentSource == m_aiSuperResolutionOutputPath.value_or(QString())) {
        startTask(disableAiSuperResolution());
        showMessage(QStringLiteral("AI 超分文件无法播放，已恢复原视频。") + trimmed);
        return;
    }
    rebuild([&] {
        m_errorText = trimmed;
        m_loading = false;
        m_controlsVisible = true;
    });
}

// A failure that leaves the picture playing is told in the message bar; the stage stays clear.
void PlayerScreenState::handleEngineWarning(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!m_mounted || trimmed.isEmpty())
        return;
    showMessage(QStringLiteral("播放出现问题：") + trimmed);
}

// The video output refused what it was given: with a shader preset on, that preset is the cause
// and the screen falls back to standard scaling; otherwise it is only worth a message.
void PlayerScreenState::handleRendererFailure(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!m_mounted || trimmed.isEmpty())
        return;
    if (m_superResolutionEnabled && m_superResolutionPreset != 0) {
        startTask(recoverFromShaderSuperResolution(trimmed));
        return;
    }
    handleEngineWarning(trimmed);
}

// A minimised player stops playing and stays paused when it comes back.
void PlayerScreenState::handleWindowMinimized()
{
    if (m_mounted && m_isPlaying && m_player && m_player->isAlive())
        m_player->pause();
}

void PlayerScreenState::keepDisplayAwake(bool awake)
{
    if (awake == m_displayAwake || !m_platform)
        return;
    m_displayAwake = awake;
    m_platform->keepDisplayAwake(awake);
}

QCoro::Task<bool> PlayerScreenState::waitUntilLoaded(milliseconds limit)
{
    QPointer self(this);
    const QString opened = currentSource();
    QElapsedTimer waited;
    waited.start();
    while (self && m_mounted && !m_fileLoaded && !m_errorText && currentSource() == opened && m_player &&
           m_player->isAlive() && waited.elapsed() < limit.count()) {
        co_await qCoro(m_player.get(), &MediaEngine::fileLoaded, 100ms);
    }
    co_return self &&m_fileLoaded &&currentSource() == opened;
}

void PlayerScreenState::showMessage(const QString &text)
{
    if (!m_mounted)
        return;
    m_message = text;
    ++m_messageSerial;
    Q_EMIT messageChanged();
    m_messageTimer = m_clock->singleShot(kMessageDuration, [this] {
        m_message.clear();
        Q_EMIT messageChanged();
    });
}

void PlayerScreenState::openRecent(int index)
{
    if (index < 0 || index >= m_recent.size())
        return;
    startTask(openMedia(m_recent.at(index)));
}

void PlayerScreenState::retryCurrent()
{
    if (m_current)
        startTask(openMedia(*m_current));
}

void PlayerScreenState::dismissError()
{
    if (m_errorText)
        rebuild([&] { m_errorText.reset(); });
}

} // namespace tarn
