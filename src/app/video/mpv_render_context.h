#pragma once

struct mpv_handle;
struct mpv_render_context;

namespace tarn {

/// Makes libmpv's OpenGL render context for `handle` in the OpenGL context current on this thread,
/// with the X11 display where there is one (libmpv's hardware decoding needs it). Returns libmpv's
/// error code: 0 or more on success.
int createMpvRenderContext(mpv_handle *handle, mpv_render_context **context);

} // namespace tarn
