#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <memory>

class QAbstractNativeEventFilter;

/// Colours the window's native title bar and frame for the dark or the light theme. Where the
/// platform has no such setting this does nothing.
///   Windows: the Desktop Window Manager's dark-mode flag and caption, caption text and border colours.
///   X11: the _GTK_THEME_VARIANT property ("dark" or "light") that desktop window managers follow.
void applyTitleBarColors(QWindow *window, bool dark);

/// A native event filter that calls `changed` when the desktop's colourisation changes (Windows),
/// or nullptr where the platform reports this only through Qt's theme-change event.
std::unique_ptr<QAbstractNativeEventFilter> makeColorizationFilter(std::function<void()> changed);

/// Finds the player's top-level window as soon as its native surface exists (before it is shown)
/// and reports it, then reports every change of the system's colours or theme for that window.
class TitleBarWatcher : public QObject
{
    Q_OBJECT
public:
    TitleBarWatcher(std::function<void(QWindow *)> windowCreated, std::function<void()> systemColorsChanged,
                    QObject *parent = nullptr);
    ~TitleBarWatcher() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QWindow *)> m_windowCreated;
    std::function<void()> m_systemColorsChanged;
    QPointer<QWindow> m_window;
    std::unique_ptr<QAbstractNativeEventFilter> m_nativeFilter;
};
