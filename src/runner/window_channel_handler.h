#pragma once

#include "platform/window_channel.h"

#include <QPointer>
#include <QWindow>
#include <functional>

/// The runner's end of "tarn_player/window": keeps the window's dark flag (dark at start) and applies
/// the title-bar colours whenever the flag is accepted or the window (re)appears.
class WindowChannelHandler : public tarn::WindowChannel
{
public:
    using ApplyColors = std::function<void(QWindow *, bool dark)>;

    explicit WindowChannelHandler(ApplyColors apply);

    tarn::ChannelReply invokeMethod(const QString &method, const QVariant &argument) override;
    /// The window exists now: apply the current flag.
    void setWindow(QWindow *window);
    /// Re-applies the current flag (the system's colours changed).
    void reapply();
    bool isDark() const { return m_dark; }

private:
    void setDarkMode(bool dark);

    ApplyColors m_apply;
    QPointer<QWindow> m_window;
    bool m_dark = true;
};
