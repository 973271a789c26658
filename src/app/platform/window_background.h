#pragma once

class QWindow;

namespace tarn {

/// Has the window system fill `window` with its own colour (QQuickWindow's clear colour, the page
/// colour) from the moment it is mapped. Until the scene's first frame is out, which takes the
/// shader compiles of a first start, the window then shows the page instead of black or whatever
/// was under it; the same holds for the strips a resize uncovers before the next frame. Call it
/// before the window is shown. Where the window system paints no such background (Windows, Wayland)
/// it does nothing.
void paintWindowBackgroundUntilFirstFrame(QWindow *window);

} // namespace tarn
