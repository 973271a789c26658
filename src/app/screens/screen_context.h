#pragma once
// What every feature controller of the player screen shares: the engine, the platform, the clock,
// the window, the message bar, and whether the screen is still there.

#include "core/bundled_tools.h"
#include "platform/platform.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tarn {

class Clock;
class MediaEngine;

class ScreenContext
{
public:
    ScreenContext(Platform *platform, Clock *clock) : m_platform(platform), m_clock(clock) {}
    ~ScreenContext();
    ScreenContext(const ScreenContext &) = delete;
    ScreenContext &operator=(const ScreenContext &) = delete;

    Platform *platform() const { return m_platform; }
    Clock *clock() const { return m_clock; }
    WindowFacility *window() const { return m_window; }
    void setWindow(WindowFacility *window) { m_window = window; }
    /// Null until the screen is initialised.
    MediaEngine *engine() const { return m_engine; }
    void setEngine(MediaEngine *engine) { m_engine = engine; }
    /// The engine, when it exists and has not been disposed.
    MediaEngine *liveEngine() const;

    /// Between initialisation and disposal; flows check it after every wait.
    bool mounted() const { return m_mounted; }
    void setMounted(bool mounted) { m_mounted = mounted; }

    /// Shows `text` in the message bar (nothing once the screen has gone).
    void showMessage(const QString &text) const;
    void setMessageSink(std::function<void(const QString &)> sink) { m_messageSink = std::move(sink); }

    QString tempDir() const;
    QString executableDir() const;
    ToolFinder toolFinder() const;
    /// The refresh rate of the window's screen, when known.
    std::optional<double> displayRefreshRate() const;
    /// The HTTP client of the screen's network services, made on first use.
    QNetworkAccessManager *network();

private:
    Platform *m_platform;
    Clock *m_clock;
    QPointer<WindowFacility> m_window;
    MediaEngine *m_engine = nullptr;
    bool m_mounted = false;
    std::function<void(const QString &)> m_messageSink;
    QNetworkAccessManager *m_network = nullptr;
};

} // namespace tarn
