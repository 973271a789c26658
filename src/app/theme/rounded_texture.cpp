#include "theme/rounded_texture.h"

#include <QSGGeometryNode>
#include <QSGTextureMaterial>
#include <QSGTextureProvider>
#include <cmath>
#include <numbers>

namespace tarn {

namespace {
constexpr int kSegmentsPerCorner = 10;
constexpr int kVertexCount = 1 + 4 * (kSegmentsPerCorner + 1) + 1; // centre, corners, closing point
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
        geometry->setDrawingMode(QSGGeometry::DrawTriangleFan);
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
        set(0, w / 2, h / 2);
        // Corner centres clockwise from the top left, each swept by a quarter circle.
        const QPointF centres[4] = {{r, r}, {w - r, r}, {w - r, h - r}, {r, h - r}};
        int i = 1;
        for (int corner = 0; corner < 4; ++corner) {
            const qreal start = std::numbers::pi + corner * std::numbers::pi / 2;
            for (int s = 0; s <= kSegmentsPerCorner; ++s) {
                const qreal angle = start + (std::numbers::pi / 2) * s / kSegmentsPerCorner;
                set(i++, centres[corner].x() + r * std::cos(angle), centres[corner].y() + r * std::sin(angle));
            }
        }
        set(i, centres[0].x() + r * std::cos(std::numbers::pi), centres[0].y() + r * std::sin(std::numbers::pi));
        node->markDirty(QSGNode::DirtyGeometry);
        m_geometryDirty = false;
    }
    return node;
}

} // namespace tarn
