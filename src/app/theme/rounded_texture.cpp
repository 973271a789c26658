#include "theme/rounded_texture.h"

#include <QSGGeometryNode>
#include <QSGTextureMaterial>
#include <QSGTextureProvider>
#include <cmath>
#include <numbers>

namespace tarn {

namespace {
constexpr int kSegmentsPerCorner = 10;
constexpr int kOutlinePoints = 4 * (kSegmentsPerCorner + 1);
constexpr int kVertexCount = 3 * kOutlinePoints; // one triangle from the centre per outline edge
} // namespace

RoundedTexture::RoundedTexture(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void RoundedTexture::setSource(QQuickItem *source)
{
    if (source == m_source)
        return;
    m_source = source;
    update();
    Q_EMIT sourceChanged();
}

void RoundedTexture::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    m_geometryDirty = true;
    update();
    Q_EMIT radiusChanged();
}

void RoundedTexture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        m_geometryDirty = true;
        update();
    }
}

QSGNode *RoundedTexture::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    // Runs on the render thread while the GUI thread is blocked.
    QSGTextureProvider *provider = m_source && m_source->isTextureProvider() ? m_source->textureProvider() : nullptr;
    QSGTexture *texture = provider ? provider->texture() : nullptr;
    if (!texture || width() <= 0 || height() <= 0) {
        delete oldNode;
        return nullptr;
    }
    if (!m_textureConnection) {
        // A new frame of the source arrives as a texture change; draw again then.
        m_textureConnection = connect(provider, &QSGTextureProvider::textureChanged, this, &QQuickItem::update,
                                      Qt::QueuedConnection);
    }

    auto *node = static_cast<QSGGeometryNode *>(oldNode);
    if (!node) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), kVertexCount);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        auto *material = new QSGTextureMaterial;
        material->setFiltering(QSGTexture::Linear);
        node->setMaterial(material);
        node->setFlag(QSGNode::OwnsMaterial);
        m_geometryDirty = true;
    }
    auto *material = static_cast<QSGTextureMaterial *>(node->material());
    if (material->texture() != texture) {
        material->setTexture(texture);
        node->markDirty(QSGNode::DirtyMaterial);
    }
    // Mark dirty every time: the texture's content changes with each frame of the source.
    node->markDirty(QSGNode::DirtyMaterial);

    if (m_geometryDirty) {
        const qreal w = width(), h = height();
        const qreal r = std::min({m_radius, w / 2, h / 2});
        const QRectF sub = texture->normalizedTextureSubRect();
        QSGGeometry::TexturedPoint2D *v = node->geometry()->vertexDataAsTexturedPoint2D();
        auto set = [&](int i, qreal x, qreal y) {
            v[i].set(float(x), float(y), float(sub.x() + sub.width() * x / w), float(sub.y() + sub.height() * y / h));
        };
        // The outline: corner centres clockwise from the top left, each swept by a quarter circle.
        const QPointF centres[4] = {{r, r}, {w - r, r}, {w - r, h - r}, {r, h - r}};
        QPointF outline[kOutlinePoints];
        int n = 0;
        for (int corner = 0; corner < 4; ++corner) {
            const qreal start = std::numbers::pi + corner * std::numbers::pi / 2;
            for (int s = 0; s <= kSegmentsPerCorner; ++s) {
                const qreal angle = start + (std::numbers::pi / 2) * s / kSegmentsPerCorner;
                outline[n++] = centres[corner] + QPointF(r * std::cos(angle), r * std::sin(angle));
            }
        }
        // The scene graph has no triangle fans: a triangle from the centre to each outline edge.
        for (int i = 0; i < kOutlinePoints; ++i) {
            const QPointF &a = outline[i];
            const QPointF &b = outline[(i + 1) % kOutlinePoints];
            set(3 * i, w / 2, h / 2);
            set(3 * i + 1, a.x(), a.y());
            set(3 * i + 2, b.x(), b.y());
        }
        node->markDirty(QSGNode::DirtyGeometry);
        m_geometryDirty = false;
    }
    return node;
}

} // namespace tarn
