/*
 * Observes all events of the application to report two things through callbacks: the native
 * surface of the first top-level window, and later colour changes of the system. Theme changes
 * come in as Qt events and colorization changes through an optional native filter; both end in the
 * same callback. Neither is passed on until a window has been recorded.
 */
#include "title_bar_colors.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QPlatformSurfaceEvent>

TitleBarWatcher::TitleBarWatcher(std::function<void(QWindow *)> windowCreated,
                                 std::function<void()> systemColorsChanged, QObject *parent)
    : QObject(parent), m_windowCreated(std::move(windowCreated)),
      m_systemColorsChanged(std::move(systemColorsChanged))
{
    QCoreApplication::instance()->installEventFilter(this);
    m_nativeFilter = makeColorizationFilter([this] {
        if (m_window && m_systemColorsChanged)
            m_systemColorsChanged();
    });
    if (m_nativeFilter)
        QCoreApplication::instance()->installNativeEventFilter(m_nativeFilter.get());
}

TitleBarWatcher::~TitleBarWatcher()
{
    // Runs before the members are destroyed, while the filter and the callback it uses still
    // exist.
    if (m_nativeFilter)
        QCoreApplication::instance()->removeNativeEventFilter(m_nativeFilter.get());
}

bool TitleBarWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::PlatformSurface: {
        // The first top-level window whose native surface appears is the player's main window.
        auto *window = qobject_cast<QWindow *>(watched);
        if (!m_window && window && !window->parent() &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
            // Set before the callback runs; while it is set, other windows and a recreated surface
            // are ignored.
            m_window = window;
            if (m_windowCreated)
                m_windowCreated(window);
        }
        break;
    }
    case QEvent::ThemeChange:
        // A system theme or accent change must not leave the system's colours on the title bar.
        if (watched == m_window && m_systemColorsChanged)
            m_systemColorsChanged();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
