#include "engine/mpv_engine.h"

#include "common/errors.h"
#include "engine/mpv_core.h"
#include "engine/mpv_properties.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <mpv/client.h>
#include <vector>

namespace tarn {

namespace {

// Reply ids of our asynchronous requests. Subtitle commands get ids from 1000 up.
constexpr uint64_t kRequestReply = 1;
constexpr uint64_t kPauseReply = 3;

// Properties whose changes become signals, with the format they are observed in.
struct Observed
{
    const char *name;
    mpv_format format;
};
constexpr Observed kObserved[] = {
    // "pause" before "core-idle": a pause and the idle state it causes arrive in that order.
    {mpv::kPause, MPV_FORMAT_FLAG},          {mpv::kTimePos, MPV_FORMAT_DOUBLE},
    {mpv::kDuration, MPV_FORMAT_DOUBLE},     {mpv::kVolume, MPV_FORMAT_DOUBLE},
    {mpv::kSpeed, MPV_FORMAT_DOUBLE},        {mpv::kEofReached, MPV_FORMAT_FLAG},
    {mpv::kPausedForCache, MPV_FORMAT_FLAG}, {mpv::kCoreIdle, MPV_FORMAT_FLAG},
    {mpv::kSubText, MPV_FORMAT_STRING},      {mpv::kTrackList, MPV_FORMAT_NODE},
};

// Telemetry properties are observed under their own id, so that one call ends them all.
constexpr uint64_t kTelemetryObservation = 2;

QVariant nodeValue(const mpv_node &node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
        return QString::fromUtf8(node.u.string);
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return qlonglong(node.u.int64);
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
        QVariantList list;
        for (int i = 0; i < node.u.list->num; ++i)
            list << nodeValue(node.u.list->values[i]);
        return list;
    }
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap map;
        for (int i = 0; i < node.u.list->num; ++i)
            map.insert(QString::fromUtf8(node.u.list->keys[i]), nodeValue(node.u.list->values[i]));
        return map;
    }
    default:
        return {};
    }
}

// A property value as libmpv hands it out, copied (its memory lives only until the next event).
QVariant propertyValue(int format, const void *data)
{
    if (!data)
        return {};
    switch (format) {
    case MPV_FORMAT_STRING:
        return QString::fromUtf8(*static_cast<const char *const *>(data));
    case MPV_FORMAT_FLAG:
        return *static_cast<const int *>(data) != 0;
    case MPV_FORMAT_INT64:
        return qlonglong(*static_cast<const int64_t *>(data));
    case MPV_FORMAT_DOUBLE:
        return *static_cast<const double *>(data);
    case MPV_FORMAT_NODE:
        return nodeValue(*static_cast<const mpv_node *>(data));
    default:
        return {};
    }
}

QCoro::Task<void> replyOf(std::shared_ptr<PropertyReply> reply)
{
    if (!reply->done)
        co_await qCoro(reply.get(), &PropertyReply::finished);
}

// Awaits every set; false when one was refused or the engine went away meanwhile.
QCoro::Task<bool> allSucceeded(QList<std::shared_ptr<PropertyReply>> replies)
{
    bool ok = !replies.isEmpty();
    for (qsizetype i = 0; i < replies.size(); ++i) {
        co_await replyOf(replies.at(i));
        ok = ok && replies.at(i)->error >= 0;
    }
    co_return ok;
}

// Awaits the read-back of a setting; the value it read, or nullopt when the engine was gone
// before the read was sent or before it was answered.
QCoro::Task<std::optional<QVariant>> readBack(std::shared_ptr<PropertyReply> check)
{
    if (!check)
        co_return std::nullopt;
    co_await replyOf(check);
    if (check->error == MPV_ERROR_UNINITIALIZED)
        co_return std::nullopt;
    co_return check->value;
}

// Modules whose error lines say something about the media being played.
bool isPlaybackModule(const QString &module, const QString &text)
{
    static const QStringList modules{QStringLiteral("file"), QStringLiteral("vd"), QStringLiteral("ad"),
                                     QStringLiteral("cplayer"), QStringLiteral("stream")};
    if (modules.contains(module))
        return true;
    return module == QLatin1String("ffmpeg") && text.startsWith(QLatin1String("tcp:"));
}

// The video output's own lines, and any line about a user shader (a shader file that cannot be
// read is logged by the file and stream modules while the output loads it).
bool isRendererLine(const QString &module, const QString &text)
{
    return module == QLatin1String("vo") || module.startsWith(QLatin1String("vo/")) ||
           text.contains(QLatin1String(".glsl"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("shader"), Qt::CaseInsensitive);
}

// libmpv's advice to use one of its options means nothing to a viewer.
bool isOptionAdvice(const QString &text)
{
    return text.startsWith(QLatin1String("You can force it with"));
}

// ffmpeg tells an HTTP status only as a warning ("http: HTTP error 404 Not Found"), which says
// why a network open failed better than anything logged as an error.
bool isHttpStatusLine(const QString &module, const QString &text)
{
    return module.startsWith(QLatin1String("ffmpeg")) && text.contains(QLatin1String("HTTP error "));
}

// The most telling line: the first that says more than "Failed to open <name>.".
QString mostSpecificLine(const QStringList &lines)
{
    for (const QString &line : lines)
        if (!line.startsWith(QLatin1String("Failed to open ")))
            return line;
    return lines.value(0);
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

// A local HLS master playlist that names itself as a variant makes libmpv's demuxer load it again
// and again, growing without bound, and it cannot be stopped once it runs: such a file is refused
// before it is loaded. Only the first 256 KiB are read.
bool playlistNamesItself(const QByteArray &target)
{
    const QString path = QString::fromUtf8(target);
    if (!path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive) &&
        !path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo self(path);
    for (const QByteArray &raw : file.read(256 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.contains(QLatin1String("://")))
            continue;
        if (QFileInfo(self.dir(), line).canonicalFilePath() == self.canonicalFilePath())
            return true;
    }
    return false;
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

    for (const mpv::Setting &setting : mpv::creationOptions(cachePath)) {
        const int rc = mpv_set_option_string(handle, setting.name, setting.value.constData());
        if (rc < 0)
            throw TarnException(QStringLiteral("The playback engine refused option %1=%2: %3")
                                    .arg(QLatin1String(setting.name), QString::fromUtf8(setting.value),
                                         QString::fromUtf8(mpv_error_string(rc))));
    }
    for (const auto &[name, value] : options.extraOptions) {
        const int rc = mpv_set_option_string(handle, name.toUtf8().constData(), value.toUtf8().constData());
        if (rc < 0)
            throw TarnException(QStringLiteral("The playback engine refused option %1=%2: %3")
                                    .arg(name, value, QString::fromUtf8(mpv_error_string(rc))));
    }
    // Warnings too, for the HTTP status of a failed network open; other warnings are dropped.
    mpv_request_log_messages(handle, "warn");
    if (const int rc = mpv_initialize(handle); rc < 0)
        throw TarnException(QStringLiteral("The playback engine could not start: %1")
                                .arg(QString::fromUtf8(mpv_error_string(rc))));
    for (const Observed &property : kObserved)
        mpv_observe_property(handle, 0, property.name, property.format);

    m_positionTimer.setSingleShot(true);
    connect(&m_positionTimer, &QTimer::timeout, this, &MpvEngine::flushPosition);
    m_warningTimer.setSingleShot(true);
    m_warningTimer.setInterval(warningSettleTime);
    connect(&m_warningTimer, &QTimer::timeout, this, &MpvEngine::flushWarnings);
    m_loadTimer.setSingleShot(true);
    m_loadTimer.setInterval(std::max(options.loadTimeout, std::chrono::milliseconds{1}));
    connect(&m_loadTimer, &QTimer::timeout, this, &MpvEngine::handleLoadTimeout);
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
    // The preopened load's events belong to the open() that takes it over: they wait for it.
    if (!m_preopened.isEmpty()) {
        m_drainHeld = true;
        return;
    }
    const QPointer<MpvEngine> guard(this);
    // A handler of a signal may dispose or even delete the engine; stop reading then.
    while (guard && m_handle) {
        const mpv_event *event = mpv_wait_event(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            // Every telemetry change of this drain makes one report.
            if (m_telemetryDirty) {
                m_telemetryDirty = false;
                publishTelemetry(m_telemetrySample);
                if (!guard || !m_handle)
                    break;
            }
            // libmpv hands out queued events before log lines, so the lines that explain an end of
            // file or a failed command come after it: report only once everything has been read.
            flushReports();
            break;
        }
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
        if (event.reply_userdata == kTelemetryObservation)
            handleTelemetryChange(property->name, property->format, property->data);
        else
            handlePropertyChange(QString::fromUtf8(property->name), property->format, property->data);
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        const QString prefix = QString::fromUtf8(message->prefix);
        QString text = QString::fromUtf8(message->text);
        if (message->log_level <= MPV_LOG_LEVEL_ERROR) {
            handleLogMessage(prefix, text);
        } else if (message->log_level == MPV_LOG_LEVEL_WARN && isHttpStatusLine(prefix, text)) {
            if (text.startsWith(QLatin1String("http: ")) || text.startsWith(QLatin1String("https: ")))
                text = text.section(QLatin1Char(' '), 1);
            handleLogMessage(prefix, text);
        }
        break;
    }
    case MPV_EVENT_START_FILE:
        handleStartFile(static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id);
        break;
    case MPV_EVENT_END_FILE:
        handleEndFile(*static_cast<const mpv_event_end_file *>(event.data));
        break;
    case MPV_EVENT_FILE_LOADED:
        handleFileLoaded();
        break;
    case MPV_EVENT_COMMAND_REPLY: {
        // "loadfile" answers with the playlist entry it created.
        int64_t entryId = -1;
        const auto *reply = static_cast<const mpv_event_command *>(event.data);
        if (reply && reply->result.format == MPV_FORMAT_NODE_MAP) {
            const mpv_node_list *map = reply->result.u.list;
            for (int i = 0; i < map->num; ++i)
                if (qstrcmp(map->keys[i], "playlist_entry_id") == 0 &&
                    map->values[i].format == MPV_FORMAT_INT64)
                    entryId = map->values[i].u.int64;
        }
        handleCommandReply(event.reply_userdata, event.error, entryId);
        break;
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_GET_PROPERTY_REPLY:
        if (m_propertyReplies.contains(event.reply_userdata)) {
            const auto *property = static_cast<const mpv_event_property *>(event.data);
            finishPropertyReply(event.reply_userdata, event.error,
                                property ? property->format : MPV_FORMAT_NONE,
                                property ? property->data : nullptr);
        } else {
            handleCommandReply(event.reply_userdata, event.error, -1);
        }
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
    if (name == QLatin1String(mpv::kTimePos)) {
        if (const auto seconds = number())
            reportPosition(toMicroseconds(*seconds));
    } else if (name == QLatin1String(mpv::kDuration)) {
        const auto seconds = number();
        const auto duration = toMicroseconds(seconds.value_or(0.0));
        if (seconds && duration != m_duration) {
            m_duration = duration;
            Q_EMIT durationChanged(duration);
        }
    } else if (name == QLatin1String(mpv::kVolume)) {
        if (const auto volume = number(); volume && volume != m_volume) {
            m_volume = volume;
            Q_EMIT volumeChanged(*volume);
        }
    } else if (name == QLatin1String(mpv::kSpeed)) {
        if (const auto rate = number(); rate && rate != m_rate) {
            m_rate = rate;
            Q_EMIT rateChanged(*rate);
        }
    } else if (name == QLatin1String(mpv::kPause)) {
        // libmpv answers a request before it reports what changed afterwards, so a report that
        // comes while one of our pause requests is unanswered was read before that request ran:
        // it would undo it for a moment. The request's own report follows its answer.
        if (m_pauseRequests > 0)
            return;
        m_paused = flag();
        if (m_paused)
            m_fileStarting = false; // the user's pause ends the start-up wait too
        setPlaying(!m_paused && !m_fileFailed);
        updateBuffering();
    } else if (name == QLatin1String(mpv::kEofReached)) {
        const bool ended = flag();
        if (ended)
            setPlaying(false);
        setCompleted(ended);
        updateBuffering();
    } else if (name == QLatin1String(mpv::kPausedForCache)) {
        m_pausedForCache = flag();
        if (!m_pausedForCache)
            m_fileStarting = false;
        updateBuffering();
    } else if (name == QLatin1String(mpv::kCoreIdle)) {
        m_coreIdle = flag();
        if (!m_coreIdle)
            m_fileStarting = false;
        updateBuffering();
    } else if (name == QLatin1String(mpv::kSubText)) {
        const QString text = available && format == MPV_FORMAT_STRING
                                 ? QString::fromUtf8(*static_cast<const char *const *>(data))
                                 : QString();
        if (text != m_subtitleText) {
            m_subtitleText = text;
            Q_EMIT subtitleTextChanged(text);
        }
    } else if (name == QLatin1String(mpv::kTrackList)) {
        const MediaTracks tracks = mpv::tracksOf(propertyValue(format, data));
        if (tracks != m_tracks) {
            m_tracks = tracks;
            Q_EMIT tracksChanged(tracks);
        }
    }
}

bool MpvEngine::isLoadEntry(int64_t entryId) const
{
    return entryId == m_loadId || m_expandedEntries.contains(entryId);
}

void MpvEngine::handleStartFile(int64_t entryId)
{
    // An entry that libmpv started before the stop of a failed load reached it ends at once: it
    // does not make the failed load look busy again.
    if (m_fileFailed && !awaitingLoad() && !isLoadEntry(entryId))
        return;
    if (m_loadReplyId == 0 && isLoadEntry(entryId)) {
        m_loadStarted = true;
        // The file of the latest open (or the same file loaded again, or an entry its playlist
        // expanded into): reports belong to it now.
        if (m_expandedEntries.contains(entryId))
            m_expandedEntries[entryId].started = true;
        m_loadLoaded = false;
        m_loadFailed = false;
        m_loadLines.clear();
        m_fileFailed = false;
    }
    m_fileActive = true;
    m_fileStarting = true;
    updateBuffering();
}

void MpvEngine::handleEndFile(const mpv_event_end_file &end)
{
    const int64_t entryId = end.playlist_entry_id;
    const int reason = end.reason;
    const int error = end.error;
    m_fileActive = false;
    m_fileStarting = false;
    // An end of an earlier file while a newer open is on its way leaves that open's state alone.
    const bool current = !awaitingLoad() && isLoadEntry(entryId);
    // A playlist is replaced by its entries, which libmpv plays next under new ids: what they
    // report belongs to this load as well.
    if (current && reason == MPV_END_FILE_REASON_REDIRECT) {
        const int depth = m_expandedEntries.value(entryId).depth + 1;
        if (depth > maxPlaylistNesting && end.playlist_insert_num_entries > 0) {
            try {
                command({QByteArrayLiteral("stop")}); // clears libmpv's playlist as well
            } catch (const TarnException &) {
                return; // the instance is going away
            }
            markLoadFailed(QStringLiteral("播放列表嵌套超过 %1 层，可能引用了它自身：%2")
                               .arg(maxPlaylistNesting)
                               .arg(m_loadName));
            return;
        }
        for (int i = 0; i < end.playlist_insert_num_entries; ++i)
            m_expandedEntries.insert(end.playlist_insert_id + i, {false, depth});
        return;
    }
    // libmpv goes on with the next entry of the load's playlist after one that failed: the load
    // has failed only when none is left.
    const bool entriesLeft = std::any_of(m_expandedEntries.cbegin(), m_expandedEntries.cend(),
                                         [](const ExpandedEntry &entry) { return !entry.started; });
    const QPointer<MpvEngine> guard(this);
    // A video output that cannot start (no render context any more, a renderer that refuses) is
    // the output's failure, not the media's: it is reported as such.
    if (current && reason == MPV_END_FILE_REASON_ERROR && error == MPV_ERROR_VO_INIT_FAILED) {
        m_fileFailed = true;
        m_rendererLines.append({QStringLiteral("vo"), QString::fromUtf8(mpv_error_string(error))});
        setPlaying(false);
    } else if (current && reason == MPV_END_FILE_REASON_ERROR && !entriesLeft) {
        // A file that failed is not playing, although "pause" stays off.
        m_loadTimer.stop();
        m_fileFailed = true;
        m_loadFailed = true;
        m_loadError = error;
        m_warningTimer.stop();
        m_loadLines.append(m_heldWarnings); // what went wrong before the end explains it
        m_heldWarnings.clear();
        setPlaying(false);
    }
    if (guard)
        updateBuffering();
}

void MpvEngine::handleFileLoaded()
{
    if (awaitingLoad())
        return;
    m_loadTimer.stop();
    m_loadLoaded = true;
    // Lines logged while the file loaded did not stop it: they are warnings.
    for (const LogLine &line : std::as_const(m_loadLines))
        if (isPlaybackModule(line.module, line.text))
            m_heldWarnings.append(line);
    m_loadLines.clear();
    Q_EMIT fileLoaded();
}

void MpvEngine::handleCommandReply(uint64_t id, int error, int64_t entryId)
{
    if (m_pendingRequests > 0 && id != 0)
        --m_pendingRequests;
    if (id == kPauseReply && m_pauseRequests > 0)
        --m_pauseRequests;
    if (id != 0 && id == m_loadReplyId) {
        m_loadReplyId = 0;
        m_loadId = entryId;
        if (error < 0) {
            // The load was refused outright: no file will start for it.
            m_loadTimer.stop();
            m_loadStarted = true;
            m_loadFailed = true;
            m_loadError = error;
            m_fileFailed = true;
            setPlaying(false);
        }
        return;
    }
    for (SubtitleCommand &command : m_subtitleCommands)
        if (command.replyId == id)
            command.error = error;
}

void MpvEngine::handleLogMessage(const QString &prefix, const QString &text)
{
    QString line = text;
    while (line.endsWith(u'\n'))
        line.chop(1);
    if (line.trimmed().isEmpty() || prefix.startsWith(QLatin1String("ytdl")))
        return;
    const LogLine entry{prefix, line};
    if (isRendererLine(prefix, line)) {
        m_rendererLines.append(entry);
        return;
    }
    // A subtitle command in flight owns what is logged meanwhile: it explains its failure.
    for (SubtitleCommand &command : m_subtitleCommands) {
        if (!command.error || *command.error < 0) {
            command.lines.append(entry);
            return;
        }
    }
    if (awaitingLoad())
        return; // an earlier load's line, read after a newer open was issued
    // libmpv may hand out a line of the previous file after the next one started.
    if (!m_previousLoadName.isEmpty() && m_previousLoadName != m_loadName &&
        line.contains(m_previousLoadName) && !line.contains(m_loadName))
        return;
    if (!m_fileActive) {
        if (m_loadFailed)
            m_loadLines.append(entry);
        return;
    }
    if (!m_loadLoaded) {
        m_loadLines.append(entry);
        return;
    }
    if (isPlaybackModule(prefix, line))
        m_heldWarnings.append(entry);
}

void MpvEngine::flushReports()
{
    const QPointer<MpvEngine> guard(this);

    // Subtitle commands that libmpv answered, in the order they were sent.
    while (!m_subtitleCommands.isEmpty() && m_subtitleCommands.first().error) {
        const SubtitleCommand command = m_subtitleCommands.takeFirst();
        QString reason;
        if (*command.error < 0) {
            QStringList lines;
            for (const LogLine &line : command.lines)
                lines << line.text;
            reason = mostSpecificLine(lines);
            if (reason.isEmpty())
                reason = QString::fromUtf8(mpv_error_string(*command.error));
        }
        Q_EMIT command.reply->finished(reason);
        if (!guard || !m_handle)
            return;
    }

    if (m_loadFailed) {
        m_loadFailed = false;
        // What the player itself says comes before what its demuxers add ("avformat_open_input()
        // failed" explains nothing).
        QStringList lines;
        QStringList otherLines;
        for (const LogLine &line : std::as_const(m_loadLines)) {
            if (isOptionAdvice(line.text))
                continue;
            if (isPlaybackModule(line.module, line.text) || isHttpStatusLine(line.module, line.text))
                lines << line.text;
            else
                otherLines << line.text;
        }
        m_loadLines.clear();
        QString detail = mostSpecificLine(lines + otherLines);
        if (detail.isEmpty())
            detail = QString::fromUtf8(mpv_error_string(m_loadError));
        QString report = m_loadName.isEmpty() || detail.contains(m_loadName)
                             ? detail
                             : QStringLiteral("Failed to open %1: %2").arg(m_loadName, detail);
        if (!m_ownReport.isEmpty())
            report = std::exchange(m_ownReport, QString());
        Q_EMIT errorOccurred(report);
        if (!guard || !m_handle)
            return;
    }

    if (!m_rendererLines.isEmpty()) {
        const QString text = m_rendererLines.first().text;
        m_rendererLines.clear();
        Q_EMIT rendererFailed(text);
        if (!guard || !m_handle)
            return;
    }

    if (!m_heldWarnings.isEmpty() && !m_warningTimer.isActive())
        m_warningTimer.start();
}

void MpvEngine::handleLoadTimeout()
{
    if (!m_handle || m_loadLoaded || m_fileFailed)
        return;
    try {
        command({QByteArrayLiteral("stop")});
    } catch (const TarnException &) {
        return; // the instance is going away
    }
    failLoad(QStringLiteral("打开超时：%1 秒内未能开始播放，已停止加载 %2")
                 .arg(std::max(1, (m_loadTimer.interval() + 500) / 1000))
                 .arg(m_loadName));
}

void MpvEngine::failLoad(const QString &report)
{
    const QPointer<MpvEngine> guard(this);
    markLoadFailed(report);
    if (guard && m_handle)
        flushReports();
}

void MpvEngine::markLoadFailed(const QString &report)
{
    // Nothing of this load counts any more: its entries end as stopped, and a newer open()
    // starts afresh.
    m_loadTimer.stop();
    m_loadReplyId = 0;
    m_loadId = -2;
    m_expandedEntries.clear();
    m_loadStarted = true;
    m_fileFailed = true;
    m_loadFailed = true;
    // libmpv may take long to break off a load; nobody waits for it meanwhile.
    m_fileActive = false;
    m_fileStarting = false;
    m_ownReport = report;
    const QPointer<MpvEngine> guard(this);
    setPlaying(false);
    if (guard)
        updateBuffering();
}

void MpvEngine::flushWarnings()
{
    QStringList lines;
    for (const LogLine &line : std::as_const(m_heldWarnings))
        if (!isOptionAdvice(line.text))
            lines << line.text;
    m_heldWarnings.clear();
    if (!m_handle || !m_fileActive || awaitingLoad() || lines.isEmpty())
        return;
    QString text = lines.first();
    if (text.startsWith(QLatin1String("Cannot seek in this stream")))
        text = QStringLiteral("此媒体流不支持跳转到该位置");
    Q_EMIT warningOccurred(text);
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

void MpvEngine::command(std::initializer_list<QByteArray> args, uint64_t replyId)
{
    // libmpv copies the arguments before returning; a held request keeps its own copy.
    const int rc = m_core->submit([words = std::vector<QByteArray>(args), replyId](mpv_handle *handle) {
        std::vector<const char *> pointers;
        for (const QByteArray &word : words)
            pointers.push_back(word.constData());
        pointers.push_back(nullptr);
        return mpv_command_async(handle, replyId, pointers.data());
    });
    if (rc < 0)
        throw TarnException(
            QStringLiteral("The player refused \"%1\": %2")
                .arg(QString::fromUtf8(*args.begin()), QString::fromUtf8(mpv_error_string(rc))));
    ++m_pendingRequests;
}

void MpvEngine::setAsync(const char *name, const QByteArray &value)
{
    sendSet(name, [name = QByteArray(name), value](mpv_handle *handle) {
        const char *text = value.constData();
        return mpv_set_property_async(handle, kRequestReply, name.constData(), MPV_FORMAT_STRING, &text);
    });
}

void MpvEngine::setDoubleAsync(const char *name, double value)
{
    sendSet(name, [name = QByteArray(name), value](mpv_handle *handle) {
        double number = value;
        return mpv_set_property_async(handle, kRequestReply, name.constData(), MPV_FORMAT_DOUBLE, &number);
    });
}

void MpvEngine::requestPause(bool paused)
{
    sendSet(mpv::kPause, [paused](mpv_handle *handle) {
        const char *text = paused ? "yes" : "no";
        return mpv_set_property_async(handle, kPauseReply, mpv::kPause, MPV_FORMAT_STRING, &text);
    });
    ++m_pauseRequests;
}

void MpvEngine::sendSet(const char *name, MpvCore::Request request)
{
    const int rc = m_core->submit(std::move(request));
    if (rc < 0)
        throw TarnException(QStringLiteral("The player refused %1: %2")
                                .arg(QLatin1String(name), QString::fromUtf8(mpv_error_string(rc))));
    ++m_pendingRequests;
}

void MpvEngine::preopen(const QString &address)
{
    requireAlive("preopen");
    sendOpen(address, std::chrono::microseconds{0});
    m_preopened = engineAddress(address);
}

void MpvEngine::open(const QString &address, std::chrono::microseconds start)
{
    requireAlive("open");
    // The load that preopen() started is this one: libmpv is already at it.
    const QByteArray preopened = std::exchange(m_preopened, QByteArray());
    if (preopened.isEmpty() || start > std::chrono::microseconds{0} || preopened != engineAddress(address))
        sendOpen(address, start);
    if (std::exchange(m_drainHeld, false))
        QMetaObject::invokeMethod(this, &MpvEngine::drainEvents, Qt::QueuedConnection);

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

// libmpv runs asynchronous requests of one client in the order they were issued (its dispatch
// queue is first-in first-out), so "stop", "loadfile" and the unpause take effect in this order.
void MpvEngine::sendOpen(const QString &address, std::chrono::microseconds start)
{
    const QByteArray target = engineAddress(address);
    m_address = address;
    m_previousLoadName = m_loadName;
    m_loadName = QString::fromUtf8(target);
    m_loadFailed = false;
    m_loadLines.clear();
    m_heldWarnings.clear();
    m_warningTimer.stop();
    m_fileFailed = false;
    command({QByteArrayLiteral("stop")});
    if (playlistNamesItself(target)) {
        // Reported once open() has reported the stopped state and playing, as libmpv would.
        m_loadReplyId = 0;
        m_loadId = -2;
        QMetaObject::invokeMethod(
            this,
            [this, guardId = m_nextReplyId] {
                if (m_handle && m_nextReplyId == guardId && m_loadId == -2)
                    failLoad(QStringLiteral("播放列表引用了它自身：%1").arg(m_loadName));
            },
            Qt::QueuedConnection);
        return;
    }
    // A seek sent before the file has loaded is dropped by libmpv; the start position has to
    // travel with the load itself, as a per-file option.
    QList<QByteArray> options;
    if (start > std::chrono::microseconds{0})
        options << "start=" + QByteArray::number(double(start.count()) / 1e6, 'f', 6);
    requestLoad(target, options);
    requestPause(false);
}

void MpvEngine::requestLoad(const QByteArray &target, const QList<QByteArray> &options)
{
    const uint64_t replyId = m_nextReplyId++;
    if (options.isEmpty())
        command({QByteArrayLiteral("loadfile"), target}, replyId);
    else
        command({QByteArrayLiteral("loadfile"), target, QByteArrayLiteral("replace"), options.join(',')},
                replyId);
    m_loadReplyId = replyId;
    m_loadStarted = false;
    m_expandedEntries.clear();
    m_ownReport.clear();
    m_loadTimer.start();
}

void MpvEngine::pause()
{
    requireAlive("pause");
    if (m_paused)
        return;
    requestPause(true);
    const QPointer<MpvEngine> guard(this);
    m_paused = true;
    setPlaying(false);
    if (guard)
        updateBuffering();
}

void MpvEngine::playOrPause()
{
    requireAlive("playOrPause");
    const bool restart = m_completed;
    if (restart)
        command({QByteArrayLiteral("seek"), QByteArrayLiteral("0"), QByteArrayLiteral("absolute")});
    // The opposite of what was shown, asked for outright: the outcome does not depend on a
    // report of the core still on its way.
    requestPause(m_playing);

    const QPointer<MpvEngine> guard(this);
    m_paused = m_playing; // changes with the request; the core's report then changes nothing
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

void MpvEngine::stepFrame(bool forward)
{
    requireAlive("stepFrame");
    command({forward ? QByteArrayLiteral("frame-step") : QByteArrayLiteral("frame-back-step")});
    setCompleted(false);
}

void MpvEngine::setVolume(double volume)
{
    requireAlive("setVolume");
    setDoubleAsync(mpv::kVolume, std::clamp(volume, 0.0, 100.0));
}

void MpvEngine::setRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        throw StateException(QStringLiteral("Playback rate must be above 0, got %1.").arg(rate));
    requireAlive("setRate");
    setDoubleAsync(mpv::kSpeed, rate);
}

QCoro::Task<void> MpvEngine::addSubtitle(QString uri, QString title)
{
    requireAlive("addSubtitle");
    // The text of the track shown so far goes at once; the new track's text follows its load.
    const QString shown = m_subtitleText.value_or(QString());
    if (m_subtitleText && !m_subtitleText->isEmpty()) {
        const QPointer<MpvEngine> guard(this);
        m_subtitleText = QString();
        Q_EMIT subtitleTextChanged(QString());
        if (!guard || !m_handle)
            throw StateException(QStringLiteral("The player is closed (addSubtitle)."));
    }
    auto reply = std::make_shared<EngineCommandReply>();
    const uint64_t replyId = m_nextReplyId++;
    command({QByteArrayLiteral("sub-add"), engineAddress(uri), QByteArrayLiteral("select"), title.toUtf8(),
             QByteArrayLiteral("auto")},
            replyId);
    m_subtitleCommands.append({replyId, reply, std::nullopt, {}});
    const QPointer<MpvEngine> guard(this);
    const QString error = co_await qCoro(reply.get(), &EngineCommandReply::finished);
    if (!error.isEmpty()) {
        // The track shown before stays selected, and libmpv reports no change of its text: it
        // comes back at once rather than at its next line.
        if (guard && m_handle && m_subtitleText && m_subtitleText->isEmpty() && !shown.isEmpty()) {
            m_subtitleText = shown;
            Q_EMIT subtitleTextChanged(shown);
        }
        throw TarnException(error);
    }
}

void MpvEngine::selectTrack(MediaTrack::Kind kind, std::optional<int> id)
{
    requireAlive("selectTrack");
    if (kind == MediaTrack::Kind::subtitle && !id) {
        setAsync(mpv::kSid, QByteArrayLiteral("no"));
        return;
    }
    const bool known = id && std::any_of(m_tracks.cbegin(), m_tracks.cend(), [&](const MediaTrack &track) {
                           return track.kind == kind && track.id == *id;
                       });
    if (known)
        setAsync(mpv::trackProperty(kind), QByteArray::number(*id));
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

std::shared_ptr<PropertyReply> MpvEngine::requestSet(const char *name, const QByteArray &value)
{
    if (!m_handle)
        return nullptr;
    const uint64_t id = m_nextReplyId++;
    return sendAwaited(id, [name = QByteArray(name), value, id](mpv_handle *handle) {
        const char *text = value.constData();
        return mpv_set_property_async(handle, id, name.constData(), MPV_FORMAT_STRING, &text);
    });
}

std::shared_ptr<PropertyReply> MpvEngine::requestGet(const char *name, int format)
{
    if (!m_handle)
        return nullptr;
    const uint64_t id = m_nextReplyId++;
    return sendAwaited(id, [name = QByteArray(name), format, id](mpv_handle *handle) {
        return mpv_get_property_async(handle, id, name.constData(), mpv_format(format));
    });
}

std::shared_ptr<PropertyReply> MpvEngine::sendAwaited(uint64_t id, MpvCore::Request request)
{
    if (m_core->submit(std::move(request)) < 0)
        return nullptr;
    ++m_pendingRequests;
    auto reply = std::make_shared<PropertyReply>();
    m_propertyReplies.insert(id, reply);
    return reply;
}

QList<std::shared_ptr<PropertyReply>> MpvEngine::requestSettings(const mpv::Settings &settings)
{
    QList<std::shared_ptr<PropertyReply>> replies;
    for (const mpv::Setting &setting : settings) {
        auto reply = requestSet(setting.name, setting.value);
        if (!reply)
            return {};
        replies << reply;
    }
    return replies;
}

void MpvEngine::finishPropertyReply(uint64_t id, int error, int format, const void *data)
{
    if (m_pendingRequests > 0)
        --m_pendingRequests;
    const std::shared_ptr<PropertyReply> reply = m_propertyReplies.take(id);
    reply->done = true;
    reply->error = error;
    if (error >= 0)
        reply->value = propertyValue(format, data);
    // The awaiting coroutine resumes here, with the value already copied.
    Q_EMIT reply->finished();
}

void MpvEngine::handleTelemetryChange(const char *name, int format, const void *data)
{
    // Changes queued before the observation ended are not reported.
    if (!m_telemetryObserved)
        return;
    if (mpv::storeTelemetry(m_telemetrySample, name, propertyValue(format, data)))
        m_telemetryDirty = true;
}

void MpvEngine::applyPlaybackDefaults()
{
    requestSettings(mpv::playbackDefaults()); // nothing waits for their replies
}

QCoro::Task<SettingOutcome> MpvEngine::applyScaling(ScalingProfile profile)
{
    const auto sets = requestSettings(mpv::scalingSettings(profile));
    if (sets.isEmpty())
        co_return SettingOutcome::unavailable;
    // Requests run in the order they were issued: the reads see the sets.
    std::shared_ptr<PropertyReply> check;
    if (profile.kind == ScalingProfile::Kind::lanczos)
        check = requestGet(mpv::kScale, MPV_FORMAT_STRING);
    else if (profile.kind == ScalingProfile::Kind::shaders)
        check = requestGet(mpv::kGlslShaders, MPV_FORMAT_NODE);
    // Only locals from here on: the engine may be gone when a reply arrives.
    if (!co_await allSucceeded(sets))
        co_return SettingOutcome::unavailable;
    if (profile.kind == ScalingProfile::Kind::standard)
        co_return SettingOutcome::applied;
    const std::optional<QVariant> value = co_await readBack(check);
    if (!value)
        co_return SettingOutcome::unavailable;
    if (profile.kind == ScalingProfile::Kind::lanczos)
        co_return value->toString().trimmed() == QLatin1String("ewa_lanczossharp")
            ? SettingOutcome::applied
            : SettingOutcome::notSupported;
    co_return mpv::shadersLoaded(value->toStringList(), profile.shaderPaths) ? SettingOutcome::applied
                                                                             : SettingOutcome::notSupported;
}

QCoro::Task<SettingOutcome> MpvEngine::applyInterpolation(InterpolationSetting setting)
{
    const auto sets = requestSettings(mpv::interpolationSettings(setting));
    if (sets.isEmpty())
        co_return SettingOutcome::unavailable;
    const std::shared_ptr<PropertyReply> check =
        setting.enabled ? requestGet(mpv::kInterpolation, MPV_FORMAT_STRING) : nullptr;
    if (!co_await allSucceeded(sets))
        co_return SettingOutcome::unavailable;
    if (!setting.enabled)
        co_return SettingOutcome::applied;
    const std::optional<QVariant> value = co_await readBack(check);
    if (!value)
        co_return SettingOutcome::unavailable;
    co_return value->toString().trimmed() == QLatin1String("yes") ? SettingOutcome::applied
                                                                  : SettingOutcome::notSupported;
}

QCoro::Task<std::optional<double>> MpvEngine::videoFrameRate()
{
    const auto estimated = requestGet(mpv::kEstimatedVfFps, MPV_FORMAT_DOUBLE);
    const auto declared = requestGet(mpv::kContainerFps, MPV_FORMAT_DOUBLE);
    if (!estimated || !declared)
        co_return std::nullopt;
    co_await replyOf(estimated);
    co_await replyOf(declared);
    if (estimated->error >= 0)
        if (const auto rate = mpv::numberOf(estimated->value))
            co_return rate;
    if (declared->error >= 0)
        co_return mpv::numberOf(declared->value);
    co_return std::nullopt;
}

void MpvEngine::setTelemetryObserved(bool observed)
{
    if (!m_handle || observed == m_telemetryObserved)
        return;
    m_telemetryObserved = observed;
    m_telemetryDirty = false;
    m_telemetrySample = {};
    if (!observed) {
        mpv_unobserve_property(m_handle, kTelemetryObservation);
        resetTelemetry();
        return;
    }
    // libmpv reports each property's current value first, then every change.
    mpv_observe_property(m_handle, kTelemetryObservation, mpv::kDemuxerCacheState, MPV_FORMAT_NODE);
    for (const mpv::TelemetryField &field : mpv::kTelemetryFields)
        mpv_observe_property(m_handle, kTelemetryObservation, field.name, MPV_FORMAT_NODE);
}

QCoro::Task<std::optional<QString>> MpvEngine::readProperty(QString name)
{
    const auto reply = requestGet(name.toUtf8().constData(), MPV_FORMAT_STRING);
    if (!reply)
        co_return std::nullopt;
    co_await replyOf(reply);
    if (reply->error == MPV_ERROR_PROPERTY_UNAVAILABLE)
        co_return QString();
    if (reply->error < 0)
        co_return std::nullopt;
    co_return reply->value.toString();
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
    m_core->dropHeld();
    // After this returns libmpv makes no further wakeup call, so no drain gets queued.
    mpv_set_wakeup_callback(handle, nullptr, nullptr);
    // Stop playback now: a video item may keep the instance a little longer to free its render
    // context first.
    const char *stop[] = {"stop", nullptr};
    mpv_command_async(handle, 0, stop);
    m_handle = nullptr;
    m_positionTimer.stop();
    m_warningTimer.stop();
    m_loadTimer.stop();
    // Callers still waiting for a command learn that it will not be answered, after this returns.
    for (const SubtitleCommand &command : std::as_const(m_subtitleCommands)) {
        QMetaObject::invokeMethod(
            command.reply.get(),
            [reply = command.reply] {
                Q_EMIT reply->finished(QStringLiteral("Bad state: The player is closed."));
            },
            Qt::QueuedConnection);
    }
    m_subtitleCommands.clear();
    for (const std::shared_ptr<PropertyReply> &reply : std::as_const(m_propertyReplies)) {
        QMetaObject::invokeMethod(
            reply.get(),
            [reply] {
                reply->done = true;
                reply->error = MPV_ERROR_UNINITIALIZED;
                Q_EMIT reply->finished();
            },
            Qt::QueuedConnection);
    }
    m_propertyReplies.clear();
    m_telemetryObserved = false;
    m_telemetryDirty = false;
    resetTelemetry();
    Q_EMIT disposing();
    m_core.reset();
}

void MpvEngine::attachVideoOutput()
{
    if (!m_handle)
        return;
    // The render thread may have switched the output already, before the held requests (and
    // with them the first file) went out: then nothing is left to do here.
    if (m_core->takeAttachedEarly()) {
        Q_EMIT videoOutputAttached();
        return;
    }
    setProperty(QLatin1String(mpv::kVo), QStringLiteral("libmpv"));
    if (m_fileActive && !m_address.isEmpty()) {
        // Changing the output of a loaded file makes libmpv 0.35 re-initialise the video track
        // with a refresh seek that now and then never completes (no frame ever comes). Loading
        // the file again at its position avoids that; the pause state carries over.
        const QByteArray start = "start=" + QByteArray::number(double(m_position.count()) / 1e6, 'f', 6);
        try {
            requestLoad(engineAddress(m_address), {start});
        } catch (const TarnException &) {
            // The instance is going away; nothing left to show.
        }
    }
    Q_EMIT videoOutputAttached();
}

void MpvEngine::placeVideo(const QRectF &area)
{
    // The margins travel as text with six decimals; the area kept is the one they describe, so
    // that an area placed ahead compares equal to the same area computed again.
    const auto margin = [](qreal value) { return QString::number(std::clamp(value, 0.0, 1.0), 'f', 6); };
    const QString left = margin(area.left());
    const QString top = margin(area.top());
    const QString right = margin(1.0 - area.right());
    const QString bottom = margin(1.0 - area.bottom());
    setProperty(QLatin1String(mpv::kVideoMarginLeft), left);
    setProperty(QLatin1String(mpv::kVideoMarginTop), top);
    setProperty(QLatin1String(mpv::kVideoMarginRight), right);
    setProperty(QLatin1String(mpv::kVideoMarginBottom), bottom);
    const QRectF placed(QPointF(left.toDouble(), top.toDouble()),
                        QPointF(1.0 - right.toDouble(), 1.0 - bottom.toDouble()));
    m_videoArea = placed;
    m_videoAreaAhead.reset();
}

void MpvEngine::placeVideoAhead(const QRectF &area)
{
    placeVideo(area);
    m_videoAreaAhead = m_videoArea;
}

void MpvEngine::holdRequestsUntilVideoOutput()
{
    if (m_core)
        m_core->hold();
}

void MpvEngine::releaseHeldRequests()
{
    if (m_core)
        m_core->releaseHeld(false);
}

void MpvEngine::detachVideoOutput()
{
    if (!m_handle)
        return;
    setProperty(QLatin1String(mpv::kVo), QStringLiteral("null"));
}

QString MpvEngine::cacheFolder() const
{
    return m_core ? m_core->cacheDir() : QString();
}

} // namespace tarn
