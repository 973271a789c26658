#pragma once
// A MediaEngine for tests that behaves as MpvEngine does on real libmpv (the engine contract tests
// run both): open() reports the stopped state and playing at once and loads the file later, on
// the event loop (or at settle()); a file that does not exist, is not media, or a server that
// refuses gives one error naming it; seeks before the file has loaded are dropped; a subtitle
// file that cannot be read fails its command. It records every request in `calls`.

#include "core/errors.h"
#include "engine/media_engine.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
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

    /// Makes `address` (a path, file: URI or network address) playable media of this duration.
    void addMedia(const QString &address, std::chrono::microseconds duration)
    {
        m_media[key(address)] = duration;
    }

    /// The media at `address` is gone (a deleted file, a server that went away).
    void removeMedia(const QString &address) { m_media.remove(key(address)); }

    /// Runs what the engine has left to do now instead of on the event loop.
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
        setPosition(target);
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
        Q_EMIT subtitleTextChanged(QString());
        co_await QCoro::sleepFor(std::chrono::milliseconds{1});
        if (!guard || !guard->alive)
            throw StateException(QStringLiteral("The player is closed."));
        const QString path = QUrl(uri).isLocalFile() ? QUrl(uri).toLocalFile() : uri;
        QFile file(path);
        if (!file.exists())
            throw TarnException(QStringLiteral("Cannot open file '%1': No such file or directory").arg(path));
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
        if (!text.contains("-->") && !text.contains("[Script Info]"))
            throw TarnException(QStringLiteral("Can not open external file %1.").arg(path));
    }
    bool setProperty(const QString &name, const QString &value) override
    {
        calls << QStringLiteral("set %1=%2").arg(name, value);
        if (!alive || failingProperties.contains(name))
            return false;
        properties[name] = value;
        return true;
    }
    std::optional<QString> getProperty(const QString &name) override
    {
        if (!alive)
            return std::nullopt;
        return properties.value(name);
    }
    bool isAlive() const override { return alive; }
    void dispose() override
    {
        calls << QStringLiteral("dispose");
        alive = false;
        m_pending.clear();
        m_steps.stop();
    }

private:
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
    static bool serverAnswers(const QUrl &url)
    {
        QTcpSocket socket;
        socket.connectToHost(url.host(),
                             quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
        return socket.waitForConnected(2000);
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
        const QString name = key(address);
        std::optional<std::chrono::microseconds> duration;
        if (m_media.contains(name)) {
            duration = m_media.value(name);
        } else if (isNetwork(address)) {
            if (!serverAnswers(QUrl(address)))
                return fail(
                    QStringLiteral(
                        "Failed to open %1: tcp: Connection to tcp://%2:%3 failed: Connection refused")
                        .arg(address, QUrl(address).host())
                        .arg(QUrl(address).port(80)));
            duration = std::chrono::microseconds{0};
        } else if (!QFileInfo::exists(name)) {
            return fail(QStringLiteral("Cannot open file '%1': No such file or directory").arg(name));
        } else if (!looksLikeMedia(name)) {
            return fail(QStringLiteral("Failed to open %1: Failed to recognize file format.").arg(name));
        } else {
            duration = std::chrono::microseconds{0};
        }
        m_loaded = true;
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
        Q_EMIT fileLoaded();
        if (guard && alive)
            setBuffering(false);
    }

    QTimer m_steps;
    QList<std::function<void()>> m_pending;
    QMap<QString, std::chrono::microseconds> m_media;
    int m_loadSerial = 0;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_playing = false;
    bool m_completed = false;
    bool m_buffering = false;
    double m_volume = 100.0;
    double m_rate = 1.0;
    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_duration{0};
};

} // namespace tarn::test
