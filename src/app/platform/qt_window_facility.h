/*
 * Adapts a single window to the interface through which the player drives it, and hands out that
 * window to code needing its native id or geometry.
 */
#pragma once

#include "platform/platform.h"

#include <QPointer>
#include <QWindow>

namespace tarn {

/// WindowFacility over the QQuickWindow of the root.
class QtWindowFacility : public WindowFacility
{
    Q_OBJECT
public:
    explicit QtWindowFacility(QWindow *window, QObject *parent = nullptr);

    void setTitle(const QString &title) override;
    void setMinimumSize(int width, int height) override;
    void resize(int width, int height) override;
    void centre() override;
    void show() override;
    void focus() override;
    void setFullScreen(bool fullScreen) override;
    bool isFullScreen() const override;
    std::optional<double> refreshRate() const override;
    QWindow *window() const { return m_window; }

private:
    // Does not own the window: it turns null when the window is destroyed, so window() can return
    // nullptr.
    QPointer<QWindow> m_window;
    bool m_fullScreen = false;
};

} // namespace tarn
