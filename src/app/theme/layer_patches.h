#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace tarn {

/// Draws parts of a layer: rectangles of a ShaderEffectSource's texture, each at its own place and
/// one to one. Lay the item over the source item (same position and size) and list the parts in
/// its coordinates.
///
/// The scene graph draws every item blended when the window has no depth buffer, opaque ones too,
/// and a software rasteriser then reads back each pixel under them. Without `blending` the parts
/// are drawn as they are, which turns the picture of an unchanged layer into a plain copy; the
/// layer must be opaque in them. With `blending` they are drawn over what lies below, for the
/// parts of a layer that let it show through.
class LayerPatches : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    /// The texture provider: a ShaderEffectSource.
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    /// The parts to draw: rects in the item's coordinates, which match the source item's.
    Q_PROPERTY(QVariantList patches READ patches WRITE setPatches NOTIFY patchesChanged FINAL)
    /// Drawn over what lies below (true), or replacing it (false: the parts must be opaque).
    Q_PROPERTY(bool blending READ blending WRITE setBlending NOTIFY blendingChanged FINAL)

public:
    explicit LayerPatches(QQuickItem *parent = nullptr);

    QQuickItem *source() const { return m_source; }
    void setSource(QQuickItem *source);
    QVariantList patches() const { return m_patches; }
    void setPatches(const QVariantList &patches);
    bool blending() const { return m_blending; }
    void setBlending(bool blending);

    /// The patches as rects within a `size` item: clipped to it, empty ones left out.
    static std::vector<QRectF> areas(const QVariantList &patches, const QSizeF &size);

    /// Whether Qt Quick's own opaque texture shaders are at hand. Without them the parts are
    /// drawn blended, which shows the same picture.
    static bool unblendedDrawingAvailable();

Q_SIGNALS:
    void sourceChanged();
    void patchesChanged();
    void blendingChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QPointer<QQuickItem> m_source;
    QVariantList m_patches;
    bool m_blending = false;
    // Render thread: the provider whose new textures ask for a frame.
    QPointer<QObject> m_watchedProvider;
};

} // namespace tarn
