#include "video/stage_buffer.h"

#include <QOpenGLExtraFunctions>
#include <QOpenGLTextureBlitter>

namespace tarn {

StageBuffer::StageBuffer() = default;

StageBuffer::~StageBuffer()
{
    release();
}

unsigned StageBuffer::prepare(QOpenGLExtraFunctions *gl, QSize size)
{
    if (m_framebuffer && m_size == size)
        return m_framebuffer;
    release();
    m_gl = gl;
    gl->glGenTextures(1, &m_texture);
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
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

void StageBuffer::copyInto(QOpenGLExtraFunctions *gl, unsigned target, QSize targetSize, QRect area) const
{
    gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
    gl->glViewport(0, 0, targetSize.width(), targetSize.height());
    // A textured quad rather than glBlitFramebuffer(): Mesa's software rasteriser makes the blit's
    // shader again in every process (33 ms per start), while the quad's program comes from the
    // shader cache.
    if (!m_blitter) {
        m_blitter = std::make_unique<QOpenGLTextureBlitter>();
        if (!m_blitter->create())
            return;
    }
    m_blitter->bind();
    m_blitter->blit(m_texture,
                    QOpenGLTextureBlitter::targetTransform(QRectF(area.topLeft(), m_size),
                                                           QRect(QPoint(0, 0), targetSize)),
                    QOpenGLTextureBlitter::OriginBottomLeft);
    m_blitter->release();
}

void StageBuffer::release()
{
    m_blitter.reset();
    if (m_framebuffer)
        m_gl->glDeleteFramebuffers(1, &m_framebuffer);
    if (m_texture)
        m_gl->glDeleteTextures(1, &m_texture);
    m_framebuffer = 0;
    m_texture = 0;
    m_size = QSize();
    m_drawn = false;
}

} // namespace tarn
