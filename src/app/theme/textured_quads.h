#pragma once

#include <QRectF>
#include <QSGGeometry>

namespace tarn {

/// Writes the two triangles (six vertices) that lay the texture's `source` rectangle (texture
/// coordinates) over `target`, and moves `vertex` past them.
inline void writeTexturedQuad(QSGGeometry::TexturedPoint2D *&vertex, const QRectF &target,
                              const QRectF &source)
{
    const float x0 = float(target.left()), x1 = float(target.right());
    const float y0 = float(target.top()), y1 = float(target.bottom());
    const float u0 = float(source.left()), u1 = float(source.right());
    const float v0 = float(source.top()), v1 = float(source.bottom());
    (vertex++)->set(x0, y0, u0, v0);
    (vertex++)->set(x1, y0, u1, v0);
    (vertex++)->set(x0, y1, u0, v1);
    (vertex++)->set(x1, y0, u1, v0);
    (vertex++)->set(x1, y1, u1, v1);
    (vertex++)->set(x0, y1, u0, v1);
}

} // namespace tarn
