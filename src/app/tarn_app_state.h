#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tarn {

class WindowChannel;

/// The root's state: the light/dark flag (dark at every start) and the title bar colours that
/// follow it through the window channel.
class TarnAppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application entry")
    Q_PROPERTY(bool isLightTheme READ isLightTheme NOTIFY isLightThemeChanged FINAL)

public:
    /// `channel` may be null (no runner window to colour).
    explicit TarnAppState(WindowChannel *channel, QObject *parent = nullptr);

    bool isLightTheme() const { return m_isLightTheme; }
    /// The root has been put into the UI: ask for the title bar of the starting theme.
    void attached();
    Q_INVOKABLE void toggleTheme();

Q_SIGNALS:
    void isLightThemeChanged();

private:
    void applyTitleBarColors(bool isLight);

    WindowChannel *m_channel;
    bool m_isLightTheme = false;
};

} // namespace tarn
