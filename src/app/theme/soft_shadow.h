#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace tarn {

/// A blurred drop shadow of a rounded rectangle, drawn behind a surface. Place it under the surface
/// with `anchors.fill: surface; anchors.margins: -padding`: the item is larger than the surface by
/// `padding` on every side so the blur and the offset fit.
///
/// The blurred corner is rendered once per shape into a small texture and stretched as a
/// nine-patch. Only the part outside the surface is drawn, since the surface covers the rest: a
/// repaint costs the shadow's rim, not its whole area, and whatever lies under the surface (the
/// video under the stage) stays untouched. With `underCorners` the shadow also fills the corner
/// squares that a rounded surface leaves partly open.
class SoftShadow : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY shapeChanged FINAL)
    Q_PROPERTY(bool underCorners READ underCorners WRITE setUnderCorners NOTIFY shapeChanged FINAL)
    Q_PROPERTY(int padding READ padding NOTIFY shapeChanged FINAL)

public:
    explicit SoftShadow(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal blurRadius() const { return m_blurRadius; }
    void setBlurRadius(qreal blur);
    qreal offsetY() const { return m_offsetY; }
    void setOffsetY(qreal offset);
    bool underCorners() const { return m_underCorners; }
    void setUnderCorners(bool under);

    int padding() const;

    /// One textured rectangle of the shadow: where it goes in the item and which part of the tile
    /// (in tile pixels) it shows.
    struct Patch
    {
        QRectF target;
        QRectF source;
    };
    /// The patches that draw the shadow of a surface `surface` (item coordinates) from a tile of
    /// `tileSize` pixels whose corners are `corner` pixels: the nine-patch around the shadow's
    /// rectangle, less the part the surface covers.
    static std::vector<Patch> patches(const QRectF &surface, qreal offsetY, int blurExtent, int corner,
                                      int tileSize, qreal radius, bool underCorners);
    /// The tile: a blurred rounded square in `color`, premultiplied.
    QImage tile() const;

Q_SIGNALS:
    void shapeChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void changed(bool tileChanged);
    int blurExtent() const;
    int cornerSize() const;

    QColor m_color = QColor(0, 0, 0, 60);
    qreal m_radius = 8;
    qreal m_blurRadius = 18;
    qreal m_offsetY = 0;
    bool m_underCorners = true;
    bool m_tileDirty = true;
};

} // namespace tarn
