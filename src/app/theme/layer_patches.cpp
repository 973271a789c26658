/*
 * Draws chosen rectangles of another item's layer texture at the same places in this item, each as
 * a textured quad, with or without blending. The property setters only store a value and request a
 * frame; updatePaintNode() then turns the clipped patches into vertices of a single node. That
 * node owns its geometry and material and refreshes the layer before each frame is rendered. The
 * choice of material is fixed when the node is built, so a change of blending replaces the node.
 */
#include "theme/layer_patches.h"

#include "theme/textured_quads.h"

#include <QFile>
#include <QSGGeometryNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGTexture>
#include <QSGTextureMaterial>
#include <QSGTextureProvider>
#include <cstring>
#include <memory>

namespace tarn {

namespace {

// Qt Quick's own shaders for an opaque texture (QSGOpaqueTextureMaterial's): the matrix in the
// uniform buffer at binding 0, the texture at binding 1. They are resources of Qt Quick itself.
const char kVertexShader[] = ":/qt-project.org/scenegraph/shaders_ng/opaquetexture.vert.qsb";
const char kFragmentShader[] = ":/qt-project.org/scenegraph/shaders_ng/opaquetexture.frag.qsb";

// Holds just a borrowed texture pointer. What sets it apart from Qt's texture materials is the
// pipeline state that its shader changes.
class UnblendedTextureMaterial : public QSGMaterial
{
public:
    QSGMaterialType *type() const override
    {
        // The address of this static is the material's identity: the scene graph uses it to find
        // the matching shader, so all instances must return the same one.
        static QSGMaterialType type;
        return &type;
    }
    QSGMaterialShader *createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial *other) const override
    {
        // The cast holds because the renderer compares only materials of equal type. A result of 0
        // lets nodes share a batch, so it must mean the same texture; a missing texture counts as
        // key 0.
        const auto *o = static_cast<const UnblendedTextureMaterial *>(other);
        const qint64 a = m_texture ? m_texture->comparisonKey() : 0;
        const qint64 b = o->m_texture ? o->m_texture->comparisonKey() : 0;
        return a == b ? 0 : (a < b ? -1 : 1);
    }

    QSGTexture *texture() const { return m_texture; }
    void setTexture(QSGTexture *texture) { m_texture = texture; }

private:
    QSGTexture *m_texture = nullptr;
};

class UnblendedTextureShader : public QSGMaterialShader
{
public:
    UnblendedTextureShader()
    {
        setShaderFileName(VertexStage, QString::fromLatin1(kVertexShader));
        setShaderFileName(FragmentStage, QString::fromLatin1(kFragmentShader));
        // Without this flag the renderer would not call updateGraphicsPipelineState(), and
        // blending would stay on.
        setFlag(UpdatesGraphicsPipelineState);
    }

    bool updateUniformData(RenderState &state, QSGMaterial *, QSGMaterial *) override
    {
        if (!state.isMatrixDirty())
            return false;
        // The matrix takes the first 64 bytes of the buffer, 16 floats of 4 bytes. Nothing else is
        // written, so an inherited opacity does not reach the shader.
        const QMatrix4x4 m = state.combinedMatrix();
        std::memcpy(state.uniformData()->data(), m.constData(), 16 * sizeof(float));
        return true;
    }

    void updateSampledImage(RenderState &state, int binding, QSGTexture **texture, QSGMaterial *material,
                            QSGMaterial *) override
    {
        if (binding != 1)
            return;
        // Must not be null here: updatePaintNode() gives the node a texture before it returns it.
        QSGTexture *t = static_cast<UnblendedTextureMaterial *>(material)->texture();
        t->setFiltering(QSGTexture::Nearest);
        // Uploads still pending in the texture have to be recorded before the draw that samples
        // it.
        t->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = t;
    }

    // Without a depth buffer the batch renderer draws every item blended; this one replaces.
    bool updateGraphicsPipelineState(RenderState &, GraphicsPipelineState *ps, QSGMaterial *,
                                     QSGMaterial *) override
    {
        ps->blendEnable = false;
        return true;
    }
};

QSGMaterialShader *UnblendedTextureMaterial::createShader(QSGRendererInterface::RenderMode) const
{
    return new UnblendedTextureShader;
}

/// The parts, with the material they are drawn with. Like the scene graph's own consumers of a
/// layer, it brings the layer's texture up to date before each frame.
class PatchesNode : public QSGGeometryNode
{
public:
    // Starts with no vertices; updatePaintNode() allocates them once the number of parts is known.
    explicit PatchesNode(bool blending) : m_geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0)
    {
        m_geometry.setDrawingMode(QSGGeometry::DrawTriangles);
        setGeometry(&m_geometry);
        // Falls back to the blending material when Qt's shader resources are not found, so the
        // patches are still drawn.
        if (blending || !LayerPatches::unblendedDrawingAvailable()) {
            auto *material = new QSGTextureMaterial;
            material->setFiltering(QSGTexture::Nearest);
            m_material.reset(material);
        } else {
            m_material.reset(new UnblendedTextureMaterial);
        }
        // No ownership flags are set for geometry or material: both belong to members, and the
        // node's base class must not delete them as well.
        setMaterial(m_material.get());
        // preprocess() is called only for nodes that carry this flag.
        setFlag(UsePreprocess);
        // Records what was asked for, not which material was chosen. Otherwise the fallback would
        // look like a mismatch and updatePaintNode() would rebuild the node on each update.
        m_blending = blending;
    }

    bool blending() const { return m_blending; }
    QSGGeometry &shape() { return m_geometry; }

    QSGTexture *texture() const
    {
        // Asks the material itself, since after the fallback the blending flag does not tell its
        // type.
        if (auto *unblended = dynamic_cast<UnblendedTextureMaterial *>(m_material.get()))
            return unblended->texture();
        return static_cast<QSGTextureMaterial *>(m_material.get())->texture();
    }
    void setTexture(QSGTexture *texture)
    {
        if (texture == this->texture())
            return;
        if (auto *unblended = dynamic_cast<UnblendedTextureMaterial *>(m_material.get()))
            unblended->setTexture(texture);
        else
            static_cast<QSGTextureMaterial *>(m_material.get())->setTexture(texture);
        markDirty(DirtyMaterial);
    }

    void preprocess() override
    {
        // Only dynamic textures, such as a layer's, have content to bring up to date; for others
        // the cast gives null. A true result means that the content changed and the node must be
        // drawn again.
        if (auto *layer = qobject_cast<QSGDynamicTexture *>(texture())) {
            if (layer->updateTexture())
                markDirty(DirtyMaterial);
        }
    }

private:
    QSGGeometry m_geometry;
    std::unique_ptr<QSGMaterial> m_material;
    bool m_blending = false;
};

} // namespace

LayerPatches::LayerPatches(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph never asks the item for a node.
    setFlag(ItemHasContents);
}

void LayerPatches::setSource(QQuickItem *source)
{
    if (source == m_source)
        return;
    m_source = source;
    update();
    Q_EMIT sourceChanged();
}

void LayerPatches::setPatches(const QVariantList &patches)
{
    if (patches == m_patches)
        return;
    m_patches = patches;
    update();
    Q_EMIT patchesChanged();
}

void LayerPatches::setBlending(bool blending)
{
    if (blending == m_blending)
        return;
    m_blending = blending;
    update();
    Q_EMIT blendingChanged();
}

void LayerPatches::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone changes only the item's transform. The size matters because both the clipping
    // and the texture coordinates depend on it.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

std::vector<QRectF> LayerPatches::areas(const QVariantList &patches, const QSizeF &size)
{
    std::vector<QRectF> result;
    const QRectF bounds(QPointF(0, 0), size);
    for (const QVariant &patch : patches) {
        // In an item of 100 x 50, a patch at (80, 40) sized 40 x 40 is cut to 20 x 10. Patches
        // wholly outside, and values that are not rectangles, come out empty and are dropped.
        const QRectF area = patch.toRectF().intersected(bounds);
        if (area.width() > 0 && area.height() > 0)
            result.push_back(area);
    }
    return result;
}

bool LayerPatches::unblendedDrawingAvailable()
{
    // Looked up once per process; later calls reuse the answer.
    static const bool available = QFile::exists(QString::fromLatin1(kVertexShader)) &&
                                  QFile::exists(QString::fromLatin1(kFragmentShader));
    return available;
}

QSGNode *LayerPatches::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<PatchesNode *>(oldNode);
    QSGTextureProvider *provider =
        m_source && m_source->isTextureProvider() ? m_source->textureProvider() : nullptr;
    // Keeps a single connection, to the current provider. It is queued because the provider
    // signals from the render thread, while update() belongs on the item's own thread.
    if (provider != m_watchedProvider) {
        if (m_watchedProvider)
            disconnect(m_watchedProvider, nullptr, this, nullptr);
        // A layer that gets a new texture (it was resized) needs a frame that draws it.
        if (provider)
            connect(provider, &QSGTextureProvider::textureChanged, this, &QQuickItem::update,
                    Qt::QueuedConnection);
        m_watchedProvider = provider;
    }
    QSGTexture *texture = provider ? provider->texture() : nullptr;
    const QSizeF size(width(), height());
    const std::vector<QRectF> parts = areas(m_patches, size);
    // With nothing to draw, the old node must be deleted before null is returned. An item without
    // area also ends here, which keeps the divisions by its size below from dividing by zero.
    if (!texture || parts.empty()) {
        delete node;
        return nullptr;
    }
    if (node && node->blending() != m_blending) {
        delete node;
        node = nullptr;
    }
    if (!node)
        node = new PatchesNode(m_blending);
    node->setTexture(texture);

    // The texture may be only part of a larger one, so positions are mapped into its share. With a
    // left edge of 0.5 and a width of 0.25, x = 50 in an item 200 wide gives 0.5 + 0.25 * 0.25 =
    // 0.5625.
    const QRectF texRect = texture->normalizedTextureSubRect();
    const auto u = [&](qreal x) { return float(texRect.left() + x / size.width() * texRect.width()); };
    const auto v = [&](qreal y) { return float(texRect.top() + y / size.height() * texRect.height()); };
    QSGGeometry &geometry = node->shape();
    // Each part is two triangles without shared vertices, so 3 parts take 18. The vertex pointer
    // is fetched afterwards because allocation can replace the storage.
    geometry.allocate(int(parts.size() * 6));
    auto *vertex = geometry.vertexDataAsTexturedPoint2D();
    for (const QRectF &p : parts)
        writeTexturedQuad(vertex, p,
                          QRectF(QPointF(u(p.left()), v(p.top())), QPointF(u(p.right()), v(p.bottom()))));
    // The vertices were rewritten in place, which the renderer notices only through this mark.
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

} // namespace tarn
