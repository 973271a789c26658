#pragma once
// A MediaEngine for tests that behaves as MpvEngine does on real libmpv (the engine contract tests
// run both): open() reports the stopped state and playing at once and loads the file later, on
// the event loop (or at settle()); a file that does not exist, is not media, a server that
// refuses or answers with an HTTP error, a local playlist none of whose entries plays, or one that
// names itself gives one error naming it; a network m3u or pls playlist is replaced by its
// entries, and one nested deeper than MpvEngine follows (one that names itself) fails at once; an
// HLS playlist whose variants lead back to it fails after `loadTimeout`; seeks before the file has
// loaded are dropped; a subtitle file that cannot be read fails its command; picture settings are
// stored as libmpv stores them and read back the same way; telemetry is reported only while
// observed. It records every request in `calls` (a picture setting as one "set name=value" per
// property, in libmpv's order).

#include "common/errors.h"
#include "engine/media_engine.h"
#include "engine/mpv_properties.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>

namespace tarn::test {

class FakeEngine : public MediaEngine
{
public:
    QStringList calls;                 // "open <address>", "playOrPause", "seek <ms>", ...
    QMap<QString, QString> properties; // set/get store
    QStringList failingProperties;     // setProperty gives false for these
    bool alive = true;
    /// As libmpv does, a seek reports its new position later, on the event loop (or at settle()),
    /// instead of at once.
    bool seeksLandLater = false;
    /// As MpvEngine's: a load that neither loads nor fails in this time is stopped and fails.
    std::chrono::milliseconds loadTimeout{20000};
    /// As MpvEngine's: how deep network playlists may name further playlists.
    static constexpr int kMaxPlaylistNesting = 8;

    FakeEngine()
    {
        m_steps.setSingleShot(true);
        m_steps.setInterval(0);
        QObject::connect(&m_steps, &QTimer::timeout, this, [this] { settle(); });
        // Like libmpv, the engine's initial values arrive once it runs.
        later([this] {
            Q_EMIT volumeChanged(m_volume);
            Q_EMIT rateChanged(m_rate);
        });
    }

    /// What libmpv learns of a video from the file itself.
    struct VideoInfo
    {
        int width = 0;
        int height = 0;
        double fps = 0;
    };

    /// Makes `address` (a path, file: URI or network address) playable media of this duration,
    /// with a picture when `video` is given.
    void addMedia(const QString &address, std::chrono::microseconds duration,
                  std::optional<VideoInfo> video = std::nullopt)
    {
        m_media[key(address)] = duration;
        if (video)
            m_videos[key(address)] = *video;
        else
            m_videos.remove(key(address));
    }

    /// The tracks of the media at `address` as libmpv lists them; without this a media has one
    /// video and one audio track, both playing.
    void setTracks(const QString &address, MediaTracks tracks) { m_trackLists[key(address)] = tracks; }
    MediaTracks tracks() const { return m_tracks; }

    /// The media at `address` is gone (a deleted file, a server that went away).
    void removeMedia(const QString &address) { m_media.remove(key(address)); }

    /// Runs what the engine has left to do now instead of on the event loop.
    /// Values a test changed are reported as libmpv reports observed changes.
    void valuesChanged()
    {
        if (m_telemetryObserved)
            reportTelemetry();
    }
    void settle()
    {
        while (!m_pending.isEmpty() && alive) {
            const auto step = m_pending.takeFirst();
            step();
        }
        m_pending.clear();
    }

    /// Playback time passes: the position moves on while playing, up to the end.
    void playFor(std::chrono::microseconds time)
    {
        settle();
        if (!alive || !m_loaded || !m_playing)
            return;
        auto next = m_position + time;
        if (m_duration > std::chrono::microseconds{0} && next >= m_duration) {
            setPosition(m_duration);
            m_playing = false;
            Q_EMIT playingChanged(false);
            m_completed = true;
            Q_EMIT completedChanged(true);
            return;
        }
        setPosition(next);
    }

    /// The video output refuses what it was given (as libmpv's renderer does with a bad shader).
    void refuseRendering(const QString &text)
    {
        if (alive)
            Q_EMIT rendererFailed(text);
    }

    bool isLoaded() const { return m_loaded; }
    std::chrono::microseconds currentPosition() const { return m_position; }

    using MediaEngine::open;
    void open(const QString &address, std::chrono::microseconds start) override
    {
        requireAlive();
        calls << QStringLiteral("open ") + address +
                     (start > std::chrono::microseconds{0}
                          ? QStringLiteral(" start=%1")
                                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(start).count())
                          : QString());
        const int serial = ++m_loadSerial;
        m_loaded = false;
        m_video.reset(); // the picture's figures are unknown until the next file has loaded
        if (!m_tracks.isEmpty()) {
            m_tracks.clear();
            Q_EMIT tracksChanged(m_tracks);
        }
        m_failed = false;
        m_pending.clear();
        const QPointer<FakeEngine> guard(this);
        m_position = m_duration = std::chrono::microseconds{0};
        m_completed = false;
        m_playing = false;
        Q_EMIT playingChanged(false);
        if (!guard || !alive)
            return;
        Q_EMIT completedChanged(false);
        if (!guard || !alive)
            return;
        Q_EMIT positionChanged(m_position);
        if (!guard || !alive)
            return;
        Q_EMIT durationChanged(m_duration);
        if (!guard || !alive)
            return;
        m_playing = true;
        Q_EMIT playingChanged(true);
        if (!guard || !alive)
            return;
        if (m_telemetryObserved)
            later([this] { reportTelemetry(); });
        later([this, serial, address, start] { load(serial, address, start); });
    }
    void playOrPause() override
    {
        requireAlive();
        calls << QStringLiteral("playOrPause");
        if (m_completed) {
            m_completed = false;
            Q_EMIT completedChanged(false);
            setPosition(std::chrono::microseconds{0});
        }
        if (m_failed)
            return; // a failed file never plays
        m_playing = !m_playing;
        Q_EMIT playingChanged(m_playing);
    }
    void pause() override
    {
        requireAlive();
        calls << QStringLiteral("pause");
        if (m_playing) {
            m_playing = false;
            Q_EMIT playingChanged(false);
        }
    }
    void seek(std::chrono::milliseconds position) override
    {
        requireAlive();
        calls << QStringLiteral("seek %1").arg(position.count());
        if (!m_loaded)
            return; // nothing loaded: nothing to seek in
        auto target = std::max(std::chrono::microseconds(position), std::chrono::microseconds{0});
        if (m_duration > std::chrono::microseconds{0})
            target = std::min(target, m_duration);
        if (m_completed) {
            m_completed = false;
            Q_EMIT completedChanged(false);
        }
        if (seeksLandLater)
            later([this, target, serial = m_loadSerial] {
                if (serial == m_loadSerial)
                    setPosition(target);
            });
        else
            setPosition(target);
    }
    void stepFrame(bool forward) override
    {
        requireAlive();
        calls << (forward ? QStringLiteral("frame +1") : QStringLiteral("frame -1"));
        if (!m_loaded)
            return;
        if (m_playing) { // libmpv shows the frame and pauses
            m_playing = false;
            Q_EMIT playingChanged(false);
        }
        const double fps = m_video && m_video->fps > 0 ? m_video->fps : 25.0;
        const auto frame = std::chrono::microseconds(std::llround(1e6 / fps));
        auto target = std::max(m_position + (forward ? frame : -frame), std::chrono::microseconds{0});
        if (m_duration > std::chrono::microseconds{0})
            target = std::min(target, m_duration);
        later([this, target, serial = m_loadSerial] {
            if (serial == m_loadSerial)
                setPosition(target);
        });
    }
    void setVolume(double volume) override
    {
        requireAlive();
        calls << QStringLiteral("volume %1").arg(volume);
        const double clamped = std::clamp(volume, 0.0, 100.0);
        later([this, clamped] {
            if (clamped != m_volume)
                Q_EMIT volumeChanged(m_volume = clamped);
        });
    }
    void setRate(double rate) override
    {
        if (!(rate > 0.0) || !std::isfinite(rate))
            throw StateException(QStringLiteral("Playback rate must be above 0, got %1.").arg(rate));
        requireAlive();
        calls << QStringLiteral("rate %1").arg(rate);
        later([this, rate] {
            if (rate != m_rate)
                Q_EMIT rateChanged(m_rate = rate);
        });
    }
    QCoro::Task<void> addSubtitle(QString uri, QString title) override
    {
        requireAlive();
        calls << QStringLiteral("sub %1 %2").arg(uri, title);
        const QPointer<FakeEngine> guard(this);
        const QString shown = m_subtitleText;
        setSubtitleText(QString());
        co_await QCoro::sleepFor(std::chrono::milliseconds{1});
        if (!guard || !guard->alive)
            throw StateException(QStringLiteral("The player is closed."));
        const QString path = QUrl(uri).isLocalFile() ? QUrl(uri).toLocalFile() : uri;
        QFile file(path);
        QString failure;
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
        if (!file.exists())
            failure = QStringLiteral("Cannot open file '%1': No such file or directory").arg(path);
        else if (!text.contains("-->") && !text.contains("[Script Info]"))
            failure = QStringLiteral("Can not open external file %1.").arg(path);
        if (!failure.isEmpty()) {
            // The track shown before stays, and so does its line.
            if (m_subtitleText.isEmpty())
                setSubtitleText(shown);
            throw TarnException(failure);
        }
        // libmpv lists the file as a subtitle track of its own and shows it.
        int id = 0;
        for (MediaTrack &track : m_tracks) {
            if (track.kind == MediaTrack::Kind::subtitle) {
                id = std::max(id, track.id);
                track.selected = false;
            }
        }
        m_tracks << MediaTrack{MediaTrack::Kind::subtitle, id + 1, title, QString(), true, true, false};
        properties[QLatin1String(mpv::kSid)] = QString::number(id + 1);
        Q_EMIT tracksChanged(m_tracks);
    }
    void selectTrack(MediaTrack::Kind kind, std::optional<int> id) override
    {
        requireAlive();
        calls << QStringLiteral("track %1 %2")
                     .arg(QLatin1String(mpv::trackProperty(kind)),
                          id ? QString::number(*id) : QStringLiteral("no"));
        const bool known = std::any_of(m_tracks.cbegin(), m_tracks.cend(), [&](const MediaTrack &track) {
            return track.kind == kind && id && track.id == *id;
        });
        if (!known && (kind != MediaTrack::Kind::subtitle || id))
            return;
        later([this, kind, id] {
            for (MediaTrack &track : m_tracks)
                if (track.kind == kind)
                    track.selected = id && track.id == *id;
            properties[QLatin1String(mpv::trackProperty(kind))] =
                id ? QString::number(*id) : QStringLiteral("no");
            Q_EMIT tracksChanged(m_tracks);
        });
    }
    /// The engine draws this subtitle line (as libmpv reports "sub-text").
    void setSubtitleText(const QString &text)
    {
        if (text != m_subtitleText)
            Q_EMIT subtitleTextChanged(m_subtitleText = text);
    }
    virtual bool setProperty(const QString &name, const QString &value)
    {
        calls << QStringLiteral("set %1=%2").arg(name, value);
        if (!alive || failingProperties.contains(name))
            return false;
        properties[name] = value;
        return true;
    }
    virtual std::optional<QString> getProperty(const QString &name)
    {
        if (!alive)
            return std::nullopt;
        return properties.value(name);
    }
    void applyPlaybackDefaults() override { applyAll(mpv::playbackDefaults()); }
    QCoro::Task<SettingOutcome> applyScaling(ScalingProfile profile) override
    {
        if (!applyAll(mpv::scalingSettings(profile)))
            co_return SettingOutcome::unavailable;
        co_await QCoro::sleepFor(std::chrono::milliseconds{1}); // libmpv answers later
        if (!alive)
            co_return SettingOutcome::unavailable;
        if (profile.kind == ScalingProfile::Kind::lanczos)
            co_return readBack(mpv::kScale) == QLatin1String("ewa_lanczossharp")
                ? SettingOutcome::applied
                : SettingOutcome::notSupported;
        if (profile.kind == ScalingProfile::Kind::shaders) {
            // libmpv splits the path list it was given and prints the entries joined by ",".
            const QRegularExpression separators(QStringLiteral("[,%1]").arg(QDir::listSeparator()));
            const QStringList loaded = readBack(mpv::kGlslShaders).split(separators, Qt::SkipEmptyParts);
            co_return mpv::shadersLoaded(loaded, profile.shaderPaths) ? SettingOutcome::applied
                                                                      : SettingOutcome::notSupported;
        }
        co_return SettingOutcome::applied;
    }
    QCoro::Task<SettingOutcome> applyInterpolation(InterpolationSetting setting) override
    {
        if (!applyAll(mpv::interpolationSettings(setting)))
            co_return SettingOutcome::unavailable;
        co_await QCoro::sleepFor(std::chrono::milliseconds{1});
        if (!alive)
            co_return SettingOutcome::unavailable;
        if (setting.enabled && readBack(mpv::kInterpolation) != QLatin1String("yes"))
            co_return SettingOutcome::notSupported;
        co_return SettingOutcome::applied;
    }
    QCoro::Task<std::optional<double>> videoFrameRate() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds{1});
        if (!alive)
            co_return std::nullopt;
        // Test-set figures (as properties) win over what the file says, as in readBack().
        for (const char *name : {mpv::kEstimatedVfFps, mpv::kContainerFps})
            if (const auto rate = mpv::numberOf(propertyNumber(name)))
                co_return rate;
        co_return std::nullopt;
    }
    void setTelemetryObserved(bool observed) override
    {
        if (!alive || observed == m_telemetryObserved)
            return;
        m_telemetryObserved = observed;
        if (!observed) {
            resetTelemetry();
            return;
        }
        later([this] { reportTelemetry(); }); // libmpv sends the current values first
    }
    bool isTelemetryObserved() const { return m_telemetryObserved; }

    bool isAlive() const override { return alive; }
    void dispose() override
    {
        calls << QStringLiteral("dispose");
        alive = false;
        m_telemetryObserved = false;
        resetTelemetry();
        m_pending.clear();
        m_steps.stop();
    }

private:
    bool applyAll(const mpv::Settings &settings)
    {
        for (const mpv::Setting &setting : settings)
            if (!setProperty(QLatin1String(setting.name), QString::fromUtf8(setting.value)))
                return false;
        return true;
    }
    QString readBack(const char *name)
    {
        return getProperty(QLatin1String(name)).value_or(QString()).trimmed();
    }
    /// A figure of the playing file: one set on the engine as a property wins (so tests can make
    /// any value up), else what libmpv would learn from the file.
    QVariant propertyNumber(const char *name)
    {
        const QString text = readBack(name);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok)
            return value;
        if (!m_video)
            return {};
        if (qstrcmp(name, mpv::kEstimatedVfFps) == 0 || qstrcmp(name, mpv::kContainerFps) == 0)
            return m_video->fps;
        if (qstrcmp(name, mpv::kWidth) == 0)
            return double(m_video->width);
        if (qstrcmp(name, mpv::kHeight) == 0)
            return double(m_video->height);
        return {};
    }
    void reportTelemetry()
    {
        if (!alive || !m_telemetryObserved)
            return;
        TelemetrySample sample;
        for (const mpv::TelemetryField &field : mpv::kTelemetryFields)
            mpv::storeTelemetry(sample, field.name, propertyNumber(field.name));
        // libmpv hands the cache state over as a map; a test writes it as its JSON text.
        const QJsonDocument cacheState = QJsonDocument::fromJson(readBack(mpv::kDemuxerCacheState).toUtf8());
        mpv::storeTelemetry(sample, mpv::kDemuxerCacheState, cacheState.object().toVariantMap());
        publishTelemetry(sample);
    }

    static QString key(const QString &address)
    {
        const QUrl url(address);
        if (address.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) && url.isLocalFile())
            return QDir::cleanPath(url.toLocalFile());
        return url.scheme().startsWith(QLatin1String("http")) ? address : QDir::cleanPath(address);
    }
    static bool isNetwork(const QString &address)
    {
        return address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"));
    }
    /// A container libmpv would recognise by its first bytes.
    static bool looksLikeMedia(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray head = file.read(16);
        return head.mid(4, 4) == "ftyp" || head.startsWith("\x1A\x45\xDF\xA3") ||
               head.startsWith("#EXTM3U") || (!head.isEmpty() && head.at(0) == 0x47);
    }
    /// The server's HTTP status for `url` (0 when it gives no status line), or nullopt when
    /// nothing answers; `body` receives the start of what it sent.
    static std::optional<int> serverStatus(const QUrl &url, QByteArray *body = nullptr)
    {
        QTcpSocket socket;
        socket.connectToHost(url.host(),
                             quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
        if (!socket.waitForConnected(2000))
            return std::nullopt;
        if (url.scheme() != QLatin1String("http"))
            return 0;
        socket.write("GET " + url.path(QUrl::FullyEncoded).toUtf8() +
                     " HTTP/1.0\r\nHost: " + url.host().toUtf8() + "\r\n\r\n");
        while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
        }
        const QList<QByteArray> statusLine = socket.readLine(256).split(' ');
        if (body) {
            while (socket.bytesAvailable() < (1 << 16) && socket.waitForReadyRead(500)) {
            }
            const QByteArray rest = socket.read(1 << 16);
            *body = rest.mid(rest.indexOf("\r\n\r\n") + 4);
        }
        return statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
    }
    /// A network playlist as libmpv reads it: an HLS playlist, which ffmpeg loads itself, or an m3u
    /// or pls list that libmpv replaces by its entries; nullopt when `address` serves none.
    struct NetworkPlaylist
    {
        bool hls = false;
        QStringList entries; // as absolute addresses
    };
    static std::optional<NetworkPlaylist> networkPlaylist(const QString &address)
    {
        const QUrl url(address);
        const QString path = url.path().toLower();
        QByteArray body;
        if ((!path.endsWith(QLatin1String(".m3u8")) && !path.endsWith(QLatin1String(".m3u")) &&
             !path.endsWith(QLatin1String(".pls"))) ||
            serverStatus(url, &body) != 200)
            return std::nullopt;
        NetworkPlaylist list;
        list.hls = body.contains("#EXT-X-");
        const bool pls = body.startsWith("[playlist]");
        static const QRegularExpression plsEntry(QStringLiteral(R"(^File\d+=(.+)$)"));
        for (const QByteArray &raw : body.split('\n')) {
            QString line = QString::fromUtf8(raw).trimmed();
            if (pls) {
                const QRegularExpressionMatch match = plsEntry.match(line);
                if (!match.hasMatch())
                    continue;
                line = match.captured(1);
            } else if (line.isEmpty() || line.startsWith(u'#')) {
                continue;
            }
            list.entries << url.resolved(QUrl(line)).toString();
        }
        return list;
    }
    /// Whether an HLS playlist leads back to itself or one above it through its variants: ffmpeg
    /// then loads them again and again, for ever.
    static bool hlsLeadsBack(const QString &address, QStringList above = {})
    {
        const std::optional<NetworkPlaylist> list = networkPlaylist(address);
        if (!list || !list->hls)
            return false;
        above << address;
        for (const QString &entry : list->entries)
            if (above.contains(entry) || hlsLeadsBack(entry, above))
                return true;
        return false;
    }
    /// How a network load ends: playing `played`, failing, loading for ever, or with playlists
    /// nested deeper than MpvEngine follows them.
    struct NetworkLoad
    {
        std::optional<QString> failure;
        QString played;
        bool endless = false;
        bool tooDeep = false;
    };
    /// Loads `address` as libmpv does, `depth` playlists below the load's own file: an m3u or pls
    /// playlist is replaced by its entries, and the first that plays is the load's.
    NetworkLoad loadNetwork(const QString &address, int depth)
    {
        if (m_media.contains(key(address)))
            return {std::nullopt, address};
        const std::optional<NetworkPlaylist> list = networkPlaylist(address);
        if (!list || list->hls) {
            if (list && hlsLeadsBack(address))
                return {std::nullopt, {}, true};
            if (const std::optional<QString> why = whyNotPlayable(address))
                return {QStringLiteral("Failed to open %1: %2").arg(address, *why), {}};
            return {std::nullopt, address};
        }
        if (depth >= kMaxPlaylistNesting)
            return {std::nullopt, {}, false, true};
        NetworkLoad last{QStringLiteral("Failed to open %1: Failed to recognize file format.").arg(address),
                         {}};
        for (const QString &entry : list->entries) {
            NetworkLoad next = loadNetwork(entry, depth + 1);
            if (!next.failure)
                return next;
            last = next;
        }
        return last;
    }
    /// The entries of a local playlist file, as paths or addresses; nullopt when it is none.
    static std::optional<QStringList> playlistEntries(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !file.peek(7).startsWith("#EXTM3U"))
            return std::nullopt;
        QStringList entries;
        for (const QByteArray &raw : file.read(1 << 20).split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            entries << (isNetwork(line) ? line
                                        : QDir::cleanPath(QFileInfo(path).dir().absoluteFilePath(line)));
        }
        return entries;
    }
    /// Why the media at `address` (a path or an address) does not play, or nullopt when it does.
    std::optional<QString> whyNotPlayable(const QString &address)
    {
        if (m_media.contains(key(address)))
            return std::nullopt;
        if (isNetwork(address)) {
            const QUrl url(address);
            const std::optional<int> status = serverStatus(url);
            if (!status)
                return QStringLiteral("tcp: Connection to tcp://%1:%2 failed: Connection refused")
                    .arg(url.host())
                    .arg(url.port(80));
            if (*status >= 400)
                return QStringLiteral("HTTP error %1").arg(*status);
            return std::nullopt;
        }
        if (!QFileInfo::exists(address))
            return QStringLiteral("Cannot open file '%1': No such file or directory").arg(address);
        if (!looksLikeMedia(address))
            return QStringLiteral("Failed to recognize file format.");
        return std::nullopt;
    }

    void requireAlive() const
    {
        if (!alive)
            throw StateException(QStringLiteral("The player is closed."));
    }
    void later(std::function<void()> step)
    {
        m_pending.append(std::move(step));
        m_steps.start();
    }
    void setPosition(std::chrono::microseconds position)
    {
        if (position != m_position)
            Q_EMIT positionChanged(m_position = position);
    }
    void setBuffering(bool buffering)
    {
        if (buffering != m_buffering)
            Q_EMIT bufferingChanged(m_buffering = buffering);
    }
    void fail(const QString &text)
    {
        const QPointer<FakeEngine> guard(this);
        m_failed = true;
        m_playing = false;
        Q_EMIT playingChanged(false);
        if (guard && alive)
            setBuffering(false);
        if (guard && alive)
            Q_EMIT errorOccurred(text);
    }
    void load(int serial, const QString &address, std::chrono::microseconds start)
    {
        if (serial != m_loadSerial || !alive)
            return;
        const QPointer<FakeEngine> guard(this);
        setBuffering(true); // the file starts
        if (!guard || !alive)
            return;
        QString name = key(address);
        std::optional<std::chrono::microseconds> duration;
        const std::optional<QStringList> entries =
            isNetwork(address) || m_media.contains(name) ? std::nullopt : playlistEntries(name);
        if (entries) {
            // libmpv plays the entries in turn; the load fails when none of them plays, and never
            // ends when the playlist names itself.
            std::optional<QString> why = QStringLiteral("Failed to recognize file format.");
            for (const QString &entry : *entries) {
                if (entry == name)
                    return fail(QStringLiteral("播放列表引用了它自身：%1").arg(name));
                why = whyNotPlayable(entry);
                if (!why) {
                    duration = m_media.value(key(entry), std::chrono::microseconds{0});
                    break;
                }
            }
            if (why)
                return fail(why->contains(name) ? *why
                                                : QStringLiteral("Failed to open %1: %2").arg(name, *why));
        } else if (isNetwork(address)) {
            const NetworkLoad outcome = loadNetwork(address, 0);
            if (outcome.endless) {
                const QString timedOut = QStringLiteral("打开超时：%1 秒内未能开始播放，已停止加载 %2")
                                             .arg(std::max<qint64>(1, (loadTimeout.count() + 500) / 1000))
                                             .arg(address);
                QTimer::singleShot(loadTimeout, this, [this, serial, timedOut] {
                    if (serial == m_loadSerial && alive && !m_loaded && !m_failed)
                        fail(timedOut);
                });
                return;
            }
            if (outcome.tooDeep)
                return fail(QStringLiteral("播放列表嵌套超过 %1 层，可能引用了它自身：%2")
                                .arg(kMaxPlaylistNesting)
                                .arg(address));
            if (outcome.failure)
                return fail(*outcome.failure);
            name = key(outcome.played);
            duration = m_media.value(name, std::chrono::microseconds{0});
        } else if (const std::optional<QString> why = whyNotPlayable(name)) {
            return fail(why->startsWith(QLatin1String("Cannot open file"))
                            ? *why
                            : QStringLiteral("Failed to open %1: %2").arg(name, *why));
        } else {
            duration = m_media.value(name, std::chrono::microseconds{0});
        }
        m_loaded = true;
        m_video = m_videos.contains(name) ? std::optional<VideoInfo>(m_videos.value(name)) : std::nullopt;
        reportTelemetry();
        if (!guard || !alive)
            return;
        m_duration = *duration;
        if (m_duration > std::chrono::microseconds{0})
            Q_EMIT durationChanged(m_duration);
        if (!guard || !alive)
            return;
        auto position = std::max(start, std::chrono::microseconds{0});
        if (m_duration > std::chrono::microseconds{0})
            position = std::min(position, m_duration);
        setPosition(position);
        if (!guard || !alive)
            return;
        m_tracks = m_trackLists.value(name, {{MediaTrack::Kind::video, 1, {}, {}, true, false, false},
                                             {MediaTrack::Kind::audio, 1, {}, {}, true, false, false}});
        Q_EMIT tracksChanged(m_tracks);
        if (!guard || !alive)
            return;
        Q_EMIT fileLoaded();
        if (guard && alive)
            setBuffering(false);
    }

    QTimer m_steps;
    QList<std::function<void()>> m_pending;
    QMap<QString, std::chrono::microseconds> m_media;
    QMap<QString, VideoInfo> m_videos;
    QMap<QString, MediaTracks> m_trackLists;
    MediaTracks m_tracks;             // of the loaded file
    std::optional<VideoInfo> m_video; // of the loaded file
    bool m_telemetryObserved = false;
    int m_loadSerial = 0;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_playing = false;
    bool m_completed = false;
    bool m_buffering = false;
    double m_volume = 100.0;
    double m_rate = 1.0;
    QString m_subtitleText;
    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_duration{0};
};

} // namespace tarn::test
