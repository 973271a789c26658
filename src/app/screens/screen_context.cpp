/*
 * Gives the screen's controllers access to shared objects that may be absent, turning a missing
 * engine, window or platform into null, none or a fallback value.
 */
#include "screens/screen_context.h"

#include "engine/media_engine.h"
#include "platform/platform.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <cmath>

namespace tarn {

ScreenContext::~ScreenContext()
{
    // The client is created without a parent, so nothing else in this class frees it; deleting
    // null is harmless.
    delete m_network;
}

MediaEngine *ScreenContext::liveEngine() const
{
    return m_engine && m_engine->isAlive() ? m_engine : nullptr;
}

void ScreenContext::showMessage(const QString &text) const
{
    if (m_mounted && m_messageSink)
        m_messageSink(text);
}

QString ScreenContext::tempDir() const
{
    return m_platform ? m_platform->tempDir() : QDir::tempPath();
}

QString ScreenContext::executableDir() const
{
    return m_platform ? m_platform->executableDir() : QString();
}

ToolFinder ScreenContext::toolFinder() const
{
    return bundledToolFinder(executableDir());
}

std::optional<double> ScreenContext::displayRefreshRate() const
{
    if (!m_window)
        return std::nullopt;
    const std::optional<double> rate = m_window->refreshRate();
    // Zero, negative and non-finite rates count as unknown, so callers receive a usable rate or
    // none.
    return rate && std::isfinite(*rate) && *rate > 0 ? rate : std::nullopt;
}

QNetworkAccessManager *ScreenContext::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager;
    return m_network;
}

} // namespace tarn
