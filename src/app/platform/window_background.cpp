#include "platform/window_background.h"

#include <QGuiApplication>
#include <QQuickWindow>

#if defined(TARN_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace tarn {

void paintWindowBackgroundUntilFirstFrame(QWindow *window)
{
#if defined(TARN_HAVE_XCB)
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!quickWindow || !x11 || !x11->connection())
        return;
    // Qt makes its windows with no background, so the X server leaves a mapped window undrawn (black
    // or the screen below) until the first frame. A background pixel is painted at once.
    const QColor colour = quickWindow->color();
    const uint32_t pixel = 0xff000000u | (uint32_t(colour.red()) << 16) | (uint32_t(colour.green()) << 8) |
                           uint32_t(colour.blue());
    const auto id = xcb_window_t(window->winId()); // creates the native window if need be
    xcb_change_window_attributes(x11->connection(), id, XCB_CW_BACK_PIXEL, &pixel);
    xcb_flush(x11->connection());
#else
    Q_UNUSED(window);
#endif
}

} // namespace tarn
