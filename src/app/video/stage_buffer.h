#pragma once

#include <QRect>
#include <QSize>

class QOpenGLExtraFunctions;

namespace tarn {

/// An offscreen colour buffer that libmpv draws a picture of the stage's size into, copied into
/// the stage's place in the window afterwards. Lives on the render thread; every call needs the GL
/// context it was made in to be current.
class StageBuffer
{
public:
    StageBuffer() = default;
    StageBuffer(const StageBuffer &) = delete;
    StageBuffer &operator=(const StageBuffer &) = delete;
    ~StageBuffer();

    /// The framebuffer to draw into, `size` large (made or resized as needed); 0 if the GL context
    /// cannot make one.
    unsigned prepare(QOpenGLExtraFunctions *gl, QSize size);
    /// Records that a picture was drawn into `source` of the buffer (top-left origin, pixels).
    void markDrawn(QRect source)
    {
        m_drawn = true;
        m_source = source;
    }
    bool holdsPicture() const { return m_framebuffer && m_drawn; }
    /// Copies the picture drawn into `area` (top-left origin, device pixels) of `target`, a
    /// framebuffer `targetHeight` pixels high with its origin at the bottom, scaled if the two
    /// differ in size, and binds `target`.
    void copyInto(QOpenGLExtraFunctions *gl, unsigned target, int targetHeight, QRect area) const;
    /// Frees the GL objects; prepare() makes them again.
    void release();
    /// Copies once from a small buffer into `target`, so that the GL driver has made its copy
    /// program before the first frame needs it: with a software rasteriser that is a compile of
    /// 30 ms, in every process. Leaves `target` bound.
    static void warmUpCopy(QOpenGLExtraFunctions *gl, unsigned target, int targetHeight);

private:
    QOpenGLExtraFunctions *m_gl = nullptr;
    unsigned m_framebuffer = 0;
    unsigned m_texture = 0;
    QSize m_size;
    QRect m_source;
    bool m_drawn = false;
};

} // namespace tarn
