/*
 * Turns a colour, a corner radius, a blur radius and a vertical offset into scene graph quads that
 * show a shadow's rim. Setters and size changes request a repaint; updatePaintNode() then rebuilds
 * the tile if it is stale, asks patches() for pairs of target and tile rectangles, and writes them
 * as triangles. The tile, its corner size and the padding all derive from blurExtent(), so the
 * nine-patch cuts fall where the blurred picture expects them. The geometry is rebuilt on every
 * pass that draws, while the costlier blur waits for a changed colour, radius or blur radius, or
 * for a new node.
 */
#include "theme/soft_shadow.h"

#include "theme/textured_quads.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGTexture>
#include <QSGTextureMaterial>
#include <algorithm>
#include <cmath>
#include <memory>

namespace tarn {

namespace {

/// Gaussian blur of the alpha channel, separable; gives a black mask with that alpha.
QImage blurred(const QImage &source, double sigma)
{
    if (sigma <= 0.0)
        return source;
    const int radius = int(std::ceil(sigma * 3));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    // Weights that sum to 1 keep a uniformly covered area at its own alpha.
    for (double &k : kernel)
        k /= sum;

    const int w = source.width();
    const int h = source.height();
    // Two one-dimensional passes, across and then down, equal one square kernel: at radius 33 a
    // pixel takes 2 x 67 samples, not 67 x 67. Holding doubles between them leaves the rounding to
    // the end.
    std::vector<double> alpha(size_t(w) * h), pass(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = qAlpha(source.pixel(x, y));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            // Samples beyond the edge repeat the border pixel. tile() leaves a transparent margin
            // wider than the kernel, so there they add nothing.
            for (int i = -radius; i <= radius; ++i)
                v += kernel[i + radius] * alpha[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            pass[size_t(y) * w + x] = v;
        }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i)
                v += kernel[i + radius] * pass[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            const int a = std::clamp(int(std::lround(v)), 0, 255);
            out.setPixel(x, y, qRgba(0, 0, 0, a));
        }
    return out;
}

/// The node owns its texture, which the scene graph's texture material does not.
class ShadowNode : public QSGGeometryNode
{
public:
    ShadowNode() : m_geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0)
    {
        m_geometry.setDrawingMode(QSGGeometry::DrawTriangles);
        // Geometry and material are members, so the node's ownership flags stay unset; with them
        // the scene graph would delete both a second time.
        setGeometry(&m_geometry);
        // The tile is drawn at its own scale (the corners one to one, the edges stretched only
        // along their length over texels of one value): at whole-pixel positions the nearest
        // texel is the exact one, and elsewhere a blur hides the half-pixel shift. A software
        // rasteriser samples it for a fraction of a filtered fetch's cost.
        m_material.setFiltering(QSGTexture::Nearest);
        setMaterial(&m_material);
    }

    // Takes ownership and deletes the previous texture, so the material has to get the new pointer
    // before anything draws with it.
    void setTexture(QSGTexture *texture)
    {
        m_texture.reset(texture);
        m_material.setTexture(texture);
        markDirty(DirtyMaterial);
    }
    QSGTexture *texture() const { return m_texture.get(); }
    QSGGeometry &shape() { return m_geometry; }

private:
    QSGGeometry m_geometry;
    QSGTextureMaterial m_material;
    std::unique_ptr<QSGTexture> m_texture;
};

} // namespace

SoftShadow::SoftShadow(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void SoftShadow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    changed(true);
}

void SoftShadow::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    changed(true);
}

void SoftShadow::setBlurRadius(qreal blur)
{
    if (blur == m_blurRadius)
        return;
    m_blurRadius = blur;
    changed(true);
}

void SoftShadow::setOffsetY(qreal offset)
{
    if (offset == m_offsetY)
        return;
    m_offsetY = offset;
    // The offset only moves the patches, so the blurred tile can be kept.
    changed(false);
}

void SoftShadow::setUnderCorners(bool under)
{
    if (under == m_underCorners)
        return;
    m_underCorners = under;
    changed(false);
}

void SoftShadow::changed(bool tileChanged)
{
    // A pending rebuild must survive: a colour change followed by an offset change before the next
    // frame still needs a new tile.
    m_tileDirty = m_tileDirty || tileChanged;
    update();
    Q_EMIT shapeChanged();
}

void SoftShadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Patches are in item coordinates, so a move alone leaves them valid.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

// Distance in whole pixels that the blur reaches past the shape. The default blur radius 18 gives
// sigma 10.89, 3 sigma is 32.68, rounded up to 33, plus 1 is 34. The extra pixel keeps the tile's
// outermost ring fully transparent.
int SoftShadow::blurExtent() const
{
    // A blur radius b is a Gaussian of sigma 0.577 b + 0.5, which fades out within 3 sigma.
    return int(std::ceil((m_blurRadius * 0.57735 + 0.5) * 3)) + 1;
}

int SoftShadow::cornerSize() const
{
    return int(std::ceil(m_radius)) + blurExtent();
}

// The offset's absolute value is added on all sides, so the surface stays centred whichever way
// the shadow moves: blur 18 with offset -5 gives 34 + 5 = 39.
int SoftShadow::padding() const
{
    return blurExtent() + int(std::ceil(std::abs(m_offsetY)));
}

QImage SoftShadow::tile() const
{
    // A rounded square just big enough for four corners, blurred once, then tinted.
    const int m = blurExtent();
    // The two extra pixels become the stretchable middle. With radius 8 and extent 34, inner is 18
    // and the tile 86 wide; corners of 42 on both sides leave texels 42 to 44.
    const int inner = 2 * int(std::ceil(m_radius)) + 2;
    const int size = inner + 2 * m;
    QImage shape(size, size, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(m, m, inner, inner), m_radius, m_radius);
    // Painting has to be finished before blurred() reads the pixels.
    p.end();
    QImage tinted = blurred(shape, m_blurRadius * 0.57735 + 0.5);
    QPainter tint(&tinted);
    // SourceIn takes the colour and scales its alpha by the mask: a colour of alpha 60 stays 60
    // where the mask is 255 and fades with it elsewhere.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), m_color);
    return tinted;
}

std::vector<SoftShadow::Patch> SoftShadow::patches(const QRectF &surface, qreal offsetY, int blurExtent,
                                                   int corner, int tileSize, qreal radius, bool underCorners)
{
    std::vector<Patch> result;
    const qreal m = blurExtent;
    const QRectF extent = surface.translated(0, offsetY).adjusted(-m, -m, m, m);
    if (extent.isEmpty())
        return result;
    const qreal t = tileSize;
    // A small shadow gets cropped corners instead of overlapping ones: an extent 78 wide cuts 42
    // to 39, the left band shows texels 0 to 39, the right 47 to 86, and the middle has no width.
    const qreal cw = std::min<qreal>(corner, extent.width() / 2);
    const qreal ch = std::min<qreal>(corner, extent.height() / 2);
    // Column and row bands of the nine-patch, each with the tile span it stretches.
    struct Band
    {
        qreal from, to, srcFrom, srcTo;
    };
    // For a surface 200 wide at x = 34 without offset, the extent runs from 0 to 268: the bands
    // 0-42, 42-226 and 226-268 show texels 0-42, 42-44 and 44-86.
    const Band columns[3] = {{extent.left(), extent.left() + cw, 0, cw},
                             {extent.left() + cw, extent.right() - cw, qreal(corner), t - corner},
                             {extent.right() - cw, extent.right(), t - cw, t}};
    const Band rows[3] = {{extent.top(), extent.top() + ch, 0, ch},
                          {extent.top() + ch, extent.bottom() - ch, qreal(corner), t - corner},
                          {extent.bottom() - ch, extent.bottom(), t - ch, t}};

    // What the surface leaves open: everything around it, and with underCorners the r x r squares
    // in its corners.
    // (Not "far": <windows.h> defines that name away.)
    const qreal reach = 1e6;
    // The side areas span just the surface's height, so no two areas overlap; an overlap would
    // draw the translucent shadow twice and darken it.
    std::vector<QRectF> open = {
        QRectF(QPointF(-reach, -reach), QPointF(reach, surface.top())),
        QRectF(QPointF(-reach, surface.bottom()), QPointF(reach, reach)),
        QRectF(QPointF(-reach, surface.top()), QPointF(surface.left(), surface.bottom())),
        QRectF(QPointF(surface.right(), surface.top()), QPointF(reach, surface.bottom())),
    };
    if (underCorners && radius > 0) {
        // Capped at half the surface so that the corner squares cannot overlap: 200 x 10 with
        // radius 8 gives 5.
        const qreal r = std::min({radius, surface.width() / 2, surface.height() / 2});
        open.push_back(QRectF(surface.left(), surface.top(), r, r));
        open.push_back(QRectF(surface.right() - r, surface.top(), r, r));
        open.push_back(QRectF(surface.left(), surface.bottom() - r, r, r));
        open.push_back(QRectF(surface.right() - r, surface.bottom() - r, r, r));
    }

    for (const Band &row : rows) {
        for (const Band &column : columns) {
            const QRectF cell(QPointF(column.from, row.from), QPointF(column.to, row.to));
            // Skipping flat cells also keeps the divisions in u and v away from zero.
            if (cell.width() <= 0 || cell.height() <= 0)
                continue;
            const auto u = [&](qreal x) {
                return column.srcFrom +
                       (x - column.from) / (column.to - column.from) * (column.srcTo - column.srcFrom);
            };
            const auto v = [&](qreal y) {
                return row.srcFrom + (y - row.from) / (row.to - row.from) * (row.srcTo - row.srcFrom);
            };
            // One cell can yield several patches. With the surface at (34, 34) and radius 8, the
            // top left cell of 42 x 42 gives 42 x 34 above, 34 x 8 beside and 8 x 8 in the corner.
            for (const QRectF &area : open) {
                const QRectF part = cell.intersected(area);
                if (part.width() <= 0 || part.height() <= 0)
                    continue;
                result.push_back({part, QRectF(QPointF(u(part.left()), v(part.top())),
                                               QPointF(u(part.right()), v(part.bottom())))});
            }
        }
    }
    return result;
}

// Runs on the render thread while the GUI thread is blocked, which is why it may read the item's
// members without a lock.
QSGNode *SoftShadow::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<ShadowNode *>(oldNode);
    const int pad = padding();
    const QRectF surface(pad, pad, width() - 2 * pad, height() - 2 * pad);
    if (surface.width() <= 0 || surface.height() <= 0 || m_color.alpha() == 0) {
        // Returning null without deleting the old node would leak it.
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new ShadowNode;
        m_tileDirty = true;
    }
    if (m_tileDirty || !node->texture()) {
        node->setTexture(window()->createTextureFromImage(tile()));
        m_tileDirty = false;
    }

    const QRectF texRect = node->texture()->normalizedTextureSubRect();
    // The tile is square, so its width serves both axes.
    const int tileSize = node->texture()->textureSize().width();
    const std::vector<Patch> parts =
        patches(surface, m_offsetY, blurExtent(), cornerSize(), tileSize, m_radius, m_underCorners);
    QSGGeometry &geometry = node->shape();
    // Six vertices per patch, exactly what writeTexturedQuad() advances by. Allocating can replace
    // the vertex buffer, so the pointer is fetched afterwards.
    geometry.allocate(int(parts.size() * 6));
    auto *vertex = geometry.vertexDataAsTexturedPoint2D();
    // Tile pixels become texture coordinates within the texture's own sub-rectangle: 43 of 86
    // lands halfway across it.
    const auto tx = [&](qreal u) { return float(texRect.left() + u / tileSize * texRect.width()); };
    const auto ty = [&](qreal v) { return float(texRect.top() + v / tileSize * texRect.height()); };
    for (const Patch &p : parts)
        writeTexturedQuad(vertex, p.target,
                          QRectF(QPointF(tx(p.source.left()), ty(p.source.top())),
                                 QPointF(tx(p.source.right()), ty(p.source.bottom()))));
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

} // namespace tarn
