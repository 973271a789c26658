/*
 * The window and the dark flag may arrive in either order: each is stored first and then passed
 * through reapply(), which does nothing until there is a window.
 */
#include "window_channel_handler.h"

WindowChannelHandler::WindowChannelHandler(ApplyColors apply) : m_apply(std::move(apply)) {}

tarn::ChannelReply WindowChannelHandler::invokeMethod(const QString &method, const QVariant &argument)
{
    if (method != QStringLiteral("setDarkMode"))
        return tarn::ChannelReply::notImplemented();
    // Checked strictly because toBool() also converts numbers and strings; a 1 is refused and
    // leaves the flag unchanged.
    if (argument.typeId() != QMetaType::Bool)
        return tarn::ChannelReply::error(QStringLiteral("invalid_arguments"),
                                         QStringLiteral("Expected a boolean."));
    setDarkMode(argument.toBool());
    return tarn::ChannelReply::success();
}

void WindowChannelHandler::setWindow(QWindow *window)
{
    m_window = window;
    reapply();
}

void WindowChannelHandler::reapply()
{
    if (m_window && m_apply)
        m_apply(m_window, m_dark);
}

void WindowChannelHandler::setDarkMode(bool dark)
{
    m_dark = dark;
    reapply();
}
