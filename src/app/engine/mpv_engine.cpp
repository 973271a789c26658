#include "engine/mpv_engine.h"

#include "core/errors.h"
#include "engine/mpv_core.h"

#include <QDir>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <mpv/client.h>
#include <vector>

namespace tarn {

namespace {

// Reply ids of our asynchronous requests. Replies only matter for counting what is in flight.
constexpr uint64_t kRequestReply = 1;

// Properties whose changes become signals, with the format they are observed in.
struct Observed
{
    const char *name;
    mpv_format format;
};
constexpr Observed kObserved[] = {
    // "pause" before "core-idle": a pause and the idle state it causes arrive in that order.
    {"pause", MPV_FORMAT_FLAG},
    {"time-pos", MPV_FORMAT_DOUBLE},
    {"duration", MPV_FORMAT_DOUBLE},
    {"volume", MPV_FORMAT_DOUBLE},
    {"speed", MPV_FORMAT_DOUBLE},
    {"eof-reached", MPV_FORMAT_FLAG},
    {"paused-for-cache", MPV_FORMAT_FLAG},
    {"core-idle", MPV_FORMAT_FLAG},
    {"sub-text", MPV_FORMAT_STRING},
};

// Log modules whose error lines mean the media cannot be played.
bool isPlaybackError(const QString &prefix, const QString &text)
{
    static const QStringList modules{QStringLiteral("file"), QStringLiteral("vd"), QStringLiteral("ad"),
                                     QStringLiteral("cplayer"), QStringLiteral("stream")};
    if (modules.contains(prefix))
        return true;
    return prefix == QLatin1String("ffmpeg") && text.startsWith(QLatin1String("tcp:"));
}

QString lavfOptions()
{
    const QStringList protocols{QStringLiteral("udp"),  QStringLiteral("rtp"),   QStringLiteral("tcp"),
                                QStringLiteral("tls"),  QStringLiteral("data"),  QStringLiteral("file"),
                                QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("crypto")};
    return QStringList{QStringLiteral("seg_max_retry=5"), QStringLiteral("strict=experimental"),
                       QStringLiteral("allowed_extensions=ALL"),
                       QStringLiteral("protocol_whitelist=[") + protocols.join(u',') + u']'}
        .join(u',');
}

// A file: URI reaches libmpv as its local path; anything else (network addresses, plain paths)
// unchanged.
QByteArray engineAddress(const QString &address)
{
    if (address.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(address);
        if (url.isValid() && url.isLocalFile())
            return QDir::toNativeSeparators(url.toLocalFile()).toUtf8();
    }
    return address.toUtf8();
}

std::chrono::microseconds toMicroseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return std::chrono::microseconds{0};
    return std::chrono::microseconds{std::llround(seconds * 1e6)};
}

} // namespace

MpvEngine::MpvEngine(const Options &options, QObject *parent) : MediaEngine(parent)
{
    // libmpv parses numbers with the C library and refuses to start under another LC_NUMERIC;
    // Qt may have switched it when the application object was created.
    std::setlocale(LC_NUMERIC, "C");

    mpv_handle *handle = mpv_create();
    if (!handle)
        throw TarnException(QStringLiteral("The playback engine could not be created."));

    const QString tempRoot = options.tempFolder.isEmpty() ? QDir::tempPath() : options.tempFolder;
    auto cacheDir = std::make_unique<QTemporaryDir>(tempRoot + QStringLiteral("/tarn-mpv-cache-XXXXXX"));
    if (!cacheDir->isValid())
        cacheDir.reset();
    const QString cachePath = cacheDir ? cacheDir->path() : QString();
    m_core = std::make_shared<MpvCore>(handle, std::move(cacheDir)); // destroys the handle if we throw
    m_handle = handle;

    QList<std::pair<QString, QString>> settings{
        {QStringLiteral("idle"), QStringLiteral("yes")},
        {QStringLiteral("pause"), QStringLiteral("yes")},
        {QStringLiteral("keep-open"), QStringLiteral("yes")},
        {QStringLiteral("cache"), QStringLiteral("yes")},
        // The disk cache needs a folder of its own; without one libmpv logs errors and falls back.
        {QStringLiteral("cache-on-disk"), cachePath.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")},
        {QStringLiteral("hr-seek"), QStringLiteral("yes")},
        {QStringLiteral("subs-with-matching-audio"), QStringLiteral("yes")},
        {QStringLiteral("audio-display"), QStringLiteral("no")},
        {QStringLiteral("dither"), QStringLiteral("no")},
        {QStringLiteral("hr-seek-framedrop"), QStringLiteral("no")},
        {QStringLiteral("correct-downscaling"), QStringLiteral("no")},
        {QStringLiteral("linear-downscaling"), QStringLiteral("no")},
        {QStringLiteral("sigmoid-upscaling"), QStringLiteral("no")},
        {QStringLiteral("hdr-compute-peak"), QStringLiteral("no")},
        {QStringLiteral("osc"), QStringLiteral("no")},
        {QStringLiteral("sub-ass"), QStringLiteral("no")},
        {QStringLiteral("sub-visibility"), QStringLiteral("no")},
        {QStringLiteral("secondary-sub-visibility"), QStringLiteral("no")},
        {QStringLiteral("scale"), QStringLiteral("bilinear")},
        {QStringLiteral("dscale"), QStringLiteral("bilinear")},
        {QStringLiteral("network-timeout"), QStringLiteral("5")},
        {QStringLiteral("osd-level"), QStringLiteral("0")},
        {QStringLiteral("title"), QStringLiteral("Tarn Player")},
        {QStringLiteral("demuxer-max-bytes"), QStringLiteral("33554432")},
        {QStringLiteral("demuxer-max-back-bytes"), QStringLiteral("33554432")},
        {QStringLiteral("demuxer-lavf-o"), lavfOptions()},
        // No frames leave the engine until the video item has a render context.
        {QStringLiteral("vo"), QStringLiteral("null")},
        // "auto" probes decoders that log an error line on every open where none works.
        {QStringLiteral("hwdec"), QStringLiteral("auto-safe")},
        // A machine without a sound device still plays the picture, without an error line.
        {QStringLiteral("audio-fallback-to-null"), QStringLiteral("yes")},
        // Network addresses are played directly, never handed to an external downloader.
        {QStringLiteral("ytdl"), QStringLiteral("no")},
        {QStringLiteral("input-default-bindings"), QStringLiteral("no")},
        {QStringLiteral("input-vo-keyboard"), QStringLiteral("no")},
    };
    if (!cachePath.isEmpty())
        settings.append({QStringLiteral("cache-dir"), cachePath});
    settings.append(options.extraOptions);

    for (const auto &[name, value] : settings) {
        const int rc = mpv_set_option_string(handle, name.toUtf8().constData(), value.toUtf8().constData());
        if (rc < 0)
            throw TarnException(QStringLiteral("The playback engine refused option %1=%2: %3")
                                    .arg(name, value, QString::fromUtf8(mpv_error_string(rc))));
    }
    mpv_request_log_messages(handle, "error");
    if (const int rc = mpv_initialize(handle); rc < 0)
        throw TarnException(QStringLiteral("The playback engine could not start: %1")
                                .arg(QString::fromUtf8(mpv_error_string(rc))));
    for (const Observed &property : kObserved)
        mpv_observe_property(handle, 0, property.name, property.format);

    m_positionTimer.setSingleShot(true);
    connect(&m_positionTimer, &QTimer::timeout, this, &MpvEngine::flushPosition);
    mpv_set_wakeup_callback(handle, &MpvEngine::wakeup, this);
}

MpvEngine::~MpvEngine()
{
    dispose();
}

void MpvEngine::wakeup(void *context)
{
    // Runs on a libmpv thread: no libmpv calls here, only a queued drain on the UI thread.
    // dispose() clears this callback, and libmpv guarantees no call is in flight afterwards.
    auto *self = static_cast<MpvEngine *>(context);
    if (!self->m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(self, &MpvEngine::drainEvents, Qt::QueuedConnection);
}

void MpvEngine::drainEvents()
{
    m_drainQueued = false;
    const QPointer<MpvEngine> guard(this);
    // A handler of a signal may dispose or even delete the engine; stop reading then.
    while (guard && m_handle) {
        const mpv_event *event = mpv_wait_event(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

// The event's data is valid only until the next mpv_wait_event(), which a nested drain (a signal
// handler that spins an event loop) may call: every branch copies what it needs before emitting.
void MpvEngine::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        handlePropertyChange(QString::fromUtf8(property->name), property->format, property->data);
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        if (message->log_level <= MPV_LOG_LEVEL_ERROR)
            handleLogMessage(QString::fromUtf8(message->prefix), QString::fromUtf8(message->text));
        break;
    }
    case MPV_EVENT_START_FILE:
        m_openAwaitingStart = false;
        m_fileFailed = false;
        m_fileActive = true;
        m_fileStarting = true;
        updateBuffering();
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        m_fileActive = false;
        m_fileStarting = false;
        // A file that failed is not playing, although "pause" stays off. An error ending an
        // earlier file while a newer open is on its way leaves that open's state alone.
        m_fileFailed = end && end->reason == MPV_END_FILE_REASON_ERROR && !m_openAwaitingStart;
        const QPointer<MpvEngine> guard(this);
        if (m_fileFailed)
            setPlaying(false);
        if (guard)
            updateBuffering();
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_GET_PROPERTY_REPLY:
        if (event.reply_userdata == kRequestReply && m_pendingRequests > 0)
            --m_pendingRequests;
        break;
    default:
        break;
    }
}

void MpvEngine::handlePropertyChange(const QString &name, int format, const void *data)
{
    const bool available = format != MPV_FORMAT_NONE && data;
    auto flag = [&] {
        return available && format == MPV_FORMAT_FLAG && *static_cast<const int *>(data) != 0;
    };
    auto number = [&]() -> std::optional<double> {
        if (available && format == MPV_FORMAT_DOUBLE)
            return *static_cast<const double *>(data);
        return std::nullopt;
    };

    // Position and duration are unavailable between files; open() has reported 0 already, and a
    // file loaded again at its position should not flicker through 0.
    if (name == QLatin1String("time-pos")) {
        if (const auto seconds = number())
            reportPosition(toMicroseconds(*seconds));
    } else if (name == QLatin1String("duration")) {
        const auto seconds = number();
        const auto duration = toMicroseconds(seconds.value_or(0.0));
        if (seconds && duration != m_duration) {
            m_duration = duration;
            Q_EMIT durationChanged(duration);
        }
    } else if (name == QLatin1String("volume")) {
        if (const auto volume = number(); volume && volume != m_volume) {
            m_volume = volume;
            Q_EMIT volumeChanged(*volume);
        }
    } else if (name == QLatin1String("speed")) {
        if (const auto rate = number(); rate && rate != m_rate) {
            m_rate = rate;
            Q_EMIT rateChanged(*rate);
        }
    } else if (name == QLatin1String("pause")) {
        m_paused = flag();
        if (m_paused)
            m_fileStarting = false; // the user's pause ends the start-up wait too
        setPlaying(!m_paused && !m_fileFailed);
        updateBuffering();
    } else if (name == QLatin1String("eof-reached")) {
        const bool ended = flag();
        if (ended)
            setPlaying(false);
        setCompleted(ended);
        updateBuffering();
    } else if (name == QLatin1String("paused-for-cache")) {
        m_pausedForCache = flag();
        if (!m_pausedForCache)
            m_fileStarting = false;
        updateBuffering();
    } else if (name == QLatin1String("core-idle")) {
        m_coreIdle = flag();
        if (!m_coreIdle)
            m_fileStarting = false;
        updateBuffering();
    } else if (name == QLatin1String("sub-text")) {
        const QString text = available && format == MPV_FORMAT_STRING
                                 ? QString::fromUtf8(*static_cast<const char *const *>(data))
                                 : QString();
        if (text != m_subtitleText) {
            m_subtitleText = text;
            Q_EMIT subtitleTextChanged(text);
        }
    }
}

void MpvEngine::handleLogMessage(const QString &prefix, const QString &text)
{
    QString line = text;
    while (line.endsWith(u'\n'))
        line.chop(1);
    if (isPlaybackError(prefix, line))
        Q_EMIT errorOccurred(line);
}

void MpvEngine::reportPosition(std::chrono::microseconds position)
{
    m_pendingPosition = position;
    if (m_positionTimer.isActive())
        return; // the timer reports the latest value
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(positionInterval).count();
    if (!m_sinceLastPosition.isValid() || m_sinceLastPosition.elapsed() >= interval)
        flushPosition();
    else
        m_positionTimer.start(int(interval - m_sinceLastPosition.elapsed()));
}

void MpvEngine::flushPosition()
{
    if (!m_handle)
        return;
    m_sinceLastPosition.start();
    if (m_pendingPosition != m_position) {
        m_position = m_pendingPosition;
        Q_EMIT positionChanged(m_position);
    }
}

void MpvEngine::setPlaying(bool playing)
{
    if (playing == m_playing || !m_handle)
        return;
    m_playing = playing;
    Q_EMIT playingChanged(playing);
}

void MpvEngine::setCompleted(bool completed)
{
    if (completed == m_completed || !m_handle)
        return;
    m_completed = completed;
    Q_EMIT completedChanged(completed);
}

void MpvEngine::updateBuffering()
{
    // Waiting counts only while a file is loaded: at its start, while the cache refills, and when
    // the core stalls although nobody paused it (an idle core at a user pause or at the end is not
    // waiting for data).
    const bool buffering =
        m_fileActive && (m_fileStarting || m_pausedForCache || (m_coreIdle && !m_paused && !m_completed));
    if (buffering == m_buffering || !m_handle)
        return;
    m_buffering = buffering;
    Q_EMIT bufferingChanged(buffering);
}

void MpvEngine::requireAlive(const char *operation) const
{
    if (!m_handle)
        throw StateException(QStringLiteral("The player is closed (%1).").arg(QLatin1String(operation)));
}

void MpvEngine::command(std::initializer_list<QByteArray> args)
{
    std::vector<const char *> argv;
    argv.reserve(args.size() + 1);
    for (const QByteArray &arg : args)
        argv.push_back(arg.constData());
    argv.push_back(nullptr);
    // libmpv copies the arguments before returning.
    const int rc = mpv_command_async(m_handle, kRequestReply, argv.data());
    if (rc < 0)
        throw TarnException(
            QStringLiteral("The player refused \"%1\": %2")
                .arg(QString::fromUtf8(*args.begin()), QString::fromUtf8(mpv_error_string(rc))));
    ++m_pendingRequests;
}

void MpvEngine::setAsync(const char *name, const QByteArray &value)
{
    const char *text = value.constData();
    const int rc = mpv_set_property_async(m_handle, kRequestReply, name, MPV_FORMAT_STRING, &text);
    if (rc < 0)
        throw TarnException(QStringLiteral("The player refused %1: %2")
                                .arg(QLatin1String(name), QString::fromUtf8(mpv_error_string(rc))));
    ++m_pendingRequests;
}

void MpvEngine::setDoubleAsync(const char *name, double value)
{
    const int rc = mpv_set_property_async(m_handle, kRequestReply, name, MPV_FORMAT_DOUBLE, &value);
    if (rc < 0)
        throw TarnException(QStringLiteral("The player refused %1: %2")
                                .arg(QLatin1String(name), QString::fromUtf8(mpv_error_string(rc))));
    ++m_pendingRequests;
}

// libmpv runs asynchronous requests of one client in the order they were issued (its dispatch
// queue is first-in first-out), so "stop", "loadfile" and the unpause take effect in this order.
void MpvEngine::open(const QString &address)
{
    requireAlive("open");
    m_address = address;
    m_openAwaitingStart = true;
    m_fileFailed = false;
    command({QByteArrayLiteral("stop")});
    command({QByteArrayLiteral("loadfile"), engineAddress(address)});
    setAsync("pause", QByteArrayLiteral("no"));

    // Report the stopped state, then playing, on every open, even where a value does not change:
    // callers take the second report as "the engine has taken the request".
    const QPointer<MpvEngine> guard(this);
    m_positionTimer.stop();
    m_pendingPosition = m_position = std::chrono::microseconds{0};
    m_duration = std::chrono::microseconds{0};
    m_playing = false;
    m_completed = false;
    m_paused = false;
    Q_EMIT playingChanged(false);
    if (!guard || !m_handle)
        return;
    Q_EMIT completedChanged(false);
    if (!guard || !m_handle)
        return;
    Q_EMIT positionChanged(m_position);
    if (!guard || !m_handle)
        return;
    Q_EMIT durationChanged(m_duration);
    if (!guard || !m_handle)
        return;
    m_playing = true;
    Q_EMIT playingChanged(true);
}

void MpvEngine::playOrPause()
{
    requireAlive("playOrPause");
    const bool restart = m_completed;
    if (restart)
        command({QByteArrayLiteral("seek"), QByteArrayLiteral("0"), QByteArrayLiteral("absolute")});
    command({QByteArrayLiteral("cycle"), QByteArrayLiteral("pause")});

    const QPointer<MpvEngine> guard(this);
    m_paused = m_playing; // flips with the request; the core's echo then changes nothing
    if (restart)
        setCompleted(false);
    if (guard)
        setPlaying(!m_paused && !m_fileFailed);
    if (guard)
        updateBuffering();
}

void MpvEngine::seek(std::chrono::milliseconds position)
{
    requireAlive("seek");
    const QByteArray seconds = QByteArray::number(double(position.count()) / 1000.0, 'f', 4);
    command({QByteArrayLiteral("seek"), seconds, QByteArrayLiteral("absolute")});
    setCompleted(false);
}

void MpvEngine::setVolume(double volume)
{
    requireAlive("setVolume");
    setDoubleAsync("volume", std::clamp(volume, 0.0, 100.0));
}

void MpvEngine::setRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        throw StateException(QStringLiteral("Playback rate must be above 0, got %1.").arg(rate));
    requireAlive("setRate");
    setDoubleAsync("speed", rate);
}

void MpvEngine::addSubtitle(const QString &uri, const QString &title)
{
    requireAlive("addSubtitle");
    command({QByteArrayLiteral("sub-add"), engineAddress(uri), QByteArrayLiteral("select"), title.toUtf8(),
             QByteArrayLiteral("auto")});
}

bool MpvEngine::setProperty(const QString &name, const QString &value)
{
    if (!m_handle)
        return false;
    try {
        setAsync(name.toUtf8().constData(), value.toUtf8());
        return true;
    } catch (const TarnException &) {
        return false;
    }
}

std::optional<QString> MpvEngine::getProperty(const QString &name)
{
    if (!m_handle)
        return std::nullopt;
    // A read must see the writes issued before it, and libmpv may answer a synchronous read before
    // queued asynchronous requests: let those finish first (their replies stay queued for us).
    if (m_pendingRequests > 0)
        mpv_wait_async_requests(m_handle);
    char *text = nullptr;
    const int rc = mpv_get_property(m_handle, name.toUtf8().constData(), MPV_FORMAT_STRING, &text);
    if (rc == MPV_ERROR_PROPERTY_UNAVAILABLE)
        return QString();
    if (rc < 0 || !text)
        return std::nullopt;
    const QString result = QString::fromUtf8(text);
    mpv_free(text);
    return result;
}

bool MpvEngine::isAlive() const
{
    return m_handle != nullptr;
}

void MpvEngine::dispose()
{
    if (!m_handle)
        return;
    mpv_handle *handle = m_handle;
    // After this returns libmpv makes no further wakeup call, so no drain gets queued.
    mpv_set_wakeup_callback(handle, nullptr, nullptr);
    // Stop playback now: a video item may keep the instance a little longer to free its render
    // context first.
    const char *stop[] = {"stop", nullptr};
    mpv_command_async(handle, 0, stop);
    m_handle = nullptr;
    m_positionTimer.stop();
    Q_EMIT disposing();
    m_core.reset();
}

void MpvEngine::attachVideoOutput()
{
    if (!m_handle)
        return;
    setProperty(QStringLiteral("vo"), QStringLiteral("libmpv"));
    if (m_fileActive && !m_address.isEmpty()) {
        // Changing the output of a loaded file makes libmpv 0.35 re-initialise the video track
        // with a refresh seek that now and then never completes (no frame ever comes). Loading
        // the file again at its position avoids that; the pause state carries over.
        const QByteArray start = "start=" + QByteArray::number(double(m_position.count()) / 1e6, 'f', 6);
        try {
            command({QByteArrayLiteral("loadfile"), engineAddress(m_address), QByteArrayLiteral("replace"),
                     start});
        } catch (const TarnException &) {
            // The instance is going away; nothing left to show.
        }
    }
    Q_EMIT videoOutputAttached();
}

void MpvEngine::detachVideoOutput()
{
    if (!m_handle)
        return;
    setProperty(QStringLiteral("vo"), QStringLiteral("null"));
}

QString MpvEngine::cacheFolder() const
{
    return m_core ? m_core->cacheDir() : QString();
}

} // namespace tarn
