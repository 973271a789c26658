/*
 * Forwards the player's window requests to a QWindow and reports its state changes back as
 * signals. The window is not owned and may be destroyed first, so the methods that use it check
 * the pointer. The full-screen flag follows the window's own state signal, whoever caused the
 * change.
 */
#include "platform/qt_window_facility.h"

#include <QScreen>

namespace tarn {

QtWindowFacility::QtWindowFacility(QWindow *window, QObject *parent)
    : WindowFacility(parent), m_window(window)
{
    connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        // Minimising keeps the full-screen state the window returns to.
        if (state == Qt::WindowMinimized) {
            Q_EMIT minimized();
            return;
        }
        const bool fullScreen = state == Qt::WindowFullScreen;
        // Switching between normal and maximised also arrives here, but leaves the flag equal and
        // emits nothing.
        if (fullScreen != m_fullScreen) {
            m_fullScreen = fullScreen;
            Q_EMIT fullScreenChanged(fullScreen);
        }
    });
}

void QtWindowFacility::setTitle(const QString &title)
{
    if (m_window)
        m_window->setTitle(title);
}

void QtWindowFacility::setMinimumSize(int width, int height)
{
    if (m_window)
        m_window->setMinimumSize(QSize(width, height));
}

void QtWindowFacility::resize(int width, int height)
{
    if (m_window)
        m_window->resize(width, height);
}

void QtWindowFacility::centre()
{
    if (!m_window || !m_window->screen())
        return;
    const QRect available = m_window->screen()->availableGeometry();
    // A 1280x720 window in an available area of 1920x1040 at the origin is placed at (320, 160).
    QRect frame(QPoint(), m_window->size());
    frame.moveCenter(available.center());
    m_window->setPosition(frame.topLeft());
}

void QtWindowFacility::show()
{
    if (m_window)
        m_window->show();
}

void QtWindowFacility::focus()
{
    if (m_window)
        m_window->requestActivate();
}

void QtWindowFacility::setFullScreen(bool fullScreen)
{
    if (!m_window)
        return;
    // m_fullScreen is left alone here; it changes when the window reports its new state.
    if (fullScreen)
        m_window->showFullScreen();
    else
        m_window->showNormal();
}

bool QtWindowFacility::isFullScreen() const
{
    return m_fullScreen;
}

std::optional<double> QtWindowFacility::refreshRate() const
{
    const QScreen *screen = m_window ? m_window->screen() : nullptr;
    // Written as a negated comparison so that a NaN rate is also treated as unknown.
    if (!screen || !(screen->refreshRate() > 0))
        return std::nullopt;
    return screen->refreshRate();
}

} // namespace tarn
