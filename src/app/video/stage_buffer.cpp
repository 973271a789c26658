/*
 * Keeps one texture-backed framebuffer and blits the part that was drawn onto another framebuffer.
 * prepare() makes the GL objects and remembers their size, markDrawn() sets the rectangle that
 * copyInto() reads, and release() clears both. A change of size therefore discards the picture,
 * which has to be drawn and marked again before the next copy.
 */
#include "video/stage_buffer.h"

#include <QOpenGLExtraFunctions>

namespace tarn {

StageBuffer::~StageBuffer()
{
    release();
}

unsigned StageBuffer::prepare(QOpenGLExtraFunctions *gl, QSize size)
{
    // m_size is set only after the completeness check, so a match means a usable framebuffer, and
    // its picture is kept.
    if (m_framebuffer && m_size == size)
        return m_framebuffer;
    release();
    m_gl = gl;
    gl->glGenTextures(1, &m_texture);
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    // The default minifying filter needs mipmaps, and only level 0 is allocated.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenFramebuffers(1, &m_framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    const bool complete = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        release();
        return 0;
    }
    m_size = size;
    return m_framebuffer;
}

void StageBuffer::copyInto(QOpenGLExtraFunctions *gl, unsigned target, int targetHeight, QRect area) const
{
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    // The buffer holds the picture bottom row first, as the target does.
    const int sourceBottom = m_size.height() - m_source.y() - m_source.height();
    // With a target 1080 high and an area at y 100, 200 high, bottom is 780.
    const int bottom = targetHeight - area.y() - area.height();
    gl->glBlitFramebuffer(m_source.x(), sourceBottom, m_source.x() + m_source.width(),
                          sourceBottom + m_source.height(), area.x(), bottom, area.x() + area.width(),
                          bottom + area.height(), GL_COLOR_BUFFER_BIT,
                          m_source.size() == area.size() ? GL_NEAREST : GL_LINEAR);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
}

void StageBuffer::warmUpCopy(QOpenGLExtraFunctions *gl, unsigned target, int targetHeight)
{
    StageBuffer buffer;
    if (!buffer.prepare(gl, QSize(16, 16)))
        return;
    buffer.markDrawn(QRect(0, 0, 16, 16));
    buffer.copyInto(gl, target, targetHeight, QRect(0, 0, 16, 16));
    gl->glFinish(); // the program is made when the copy runs
}

void StageBuffer::release()
{
    // Zero ids skip m_gl, which is still null before the first prepare(), so repeated calls do
    // nothing.
    if (m_framebuffer)
        m_gl->glDeleteFramebuffers(1, &m_framebuffer);
    if (m_texture)
        m_gl->glDeleteTextures(1, &m_texture);
    m_framebuffer = 0;
    m_texture = 0;
    m_size = QSize();
    m_source = QRect();
    m_drawn = false;
}

} // namespace tarn
