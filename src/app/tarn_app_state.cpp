#include "tarn_app_state.h"

#include "platform/window_channel.h"

namespace tarn {

TarnAppState::TarnAppState(WindowChannel *channel, QObject *parent) : QObject(parent), m_channel(channel) {}

void TarnAppState::attached()
{
    applyTitleBarColors(m_isLightTheme);
}

void TarnAppState::toggleTheme()
{
    m_isLightTheme = !m_isLightTheme;
    Q_EMIT isLightThemeChanged();
    applyTitleBarColors(m_isLightTheme);
}

void TarnAppState::applyTitleBarColors(bool isLight)
{
    if (!m_channel)
        return;
    // An error reply leaves the title bar as it was; the theme inside the window still changes.
    m_channel->invokeMethod(QStringLiteral("setDarkMode"), QVariant(!isLight));
}

} // namespace tarn
