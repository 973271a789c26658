// X11: desktop window managers (Mutter, KWin, Xfwm and others) draw the title bar dark or light
// following the window's _GTK_THEME_VARIANT property.
#include "title_bar_colors.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#ifdef TARN_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

void applyTitleBarColors(QWindow *window, bool dark)
{
#ifdef TARN_HAVE_X11
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    const Window id = Window(window->winId());
    const Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    XChangeProperty(display, id, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(value.constData()), int(value.size()));
    XFlush(display);
#else
    Q_UNUSED(window);
    Q_UNUSED(dark);
#endif
}

std::unique_ptr<QAbstractNativeEventFilter> makeColorizationFilter(std::function<void()>)
{
    // Theme changes reach the window as QEvent::ThemeChange here.
    return nullptr;
}
