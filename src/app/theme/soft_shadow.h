#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tarn {

/// A blurred drop shadow of a rounded rectangle, drawn behind a surface. Place it under the surface
/// with `anchors.fill: surface; anchors.margins: -padding`: the item is larger than the surface by
/// `padding` on every side so the blur and the offset fit. The blurred corner is rendered once per
/// setting and stretched as a nine-patch, so resizing is cheap.
class SoftShadow : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY shapeChanged FINAL)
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

    int padding() const;
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    void invalidate();
    int blurExtent() const;

    QColor m_color = QColor(0, 0, 0, 60);
    qreal m_radius = 8;
    qreal m_blurRadius = 18;
    qreal m_offsetY = 0;
    QImage m_tile; // the blurred rounded square: corners and edges of the nine-patch
};

} // namespace tarn
