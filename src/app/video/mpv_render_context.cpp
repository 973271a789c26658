/*
 * Builds libmpv's parameter list on the stack and hands it over in one call, with OpenGL functions
 * resolved through whichever Qt context is current.
 */
#include "video/mpv_render_context.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <mpv/render_gl.h>
#include <vector>

namespace tarn {

namespace {

void *glProcAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

} // namespace

int createMpvRenderContext(mpv_handle *handle, mpv_render_context **context)
{
    mpv_opengl_init_params glInit{};
    glInit.get_proc_address = &glProcAddress;
    glInit.get_proc_address_ctx = nullptr;
    // A writable array, since the parameter's data pointer is a non-const void *.
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    std::vector<mpv_render_param> params{{MPV_RENDER_PARAM_API_TYPE, apiType},
                                         {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit}};
#if QT_CONFIG(xcb)
    // Null when Qt runs on another platform, such as Wayland; the display is then left out.
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        params.push_back({MPV_RENDER_PARAM_X11_DISPLAY, x11->display()});
#endif
    // Ends the list, so it must stay last.
    params.push_back({MPV_RENDER_PARAM_INVALID, nullptr});
    return mpv_render_context_create(context, handle, params.data());
}

} // namespace tarn
