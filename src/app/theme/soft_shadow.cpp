#include "theme/soft_shadow.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

namespace tarn {

namespace {

/// Gaussian blur of the alpha channel, separable, on a premultiplied ARGB image.
QImage blurred(const QImage &source, double sigma)
{
    if (sigma <= 0.0)
        return source;
    const int radius = int(std::ceil(sigma * 3));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (double &k : kernel)
        k /= sum;

    const int w = source.width();
    const int h = source.height();
    std::vector<double> alpha(size_t(w) * h), pass(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = qAlpha(source.pixel(x, y));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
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

} // namespace

SoftShadow::SoftShadow(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SoftShadow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT shapeChanged();
}

void SoftShadow::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    invalidate();
}

void SoftShadow::setBlurRadius(qreal blur)
{
    if (blur == m_blurRadius)
        return;
    m_blurRadius = blur;
    invalidate();
}

void SoftShadow::setOffsetY(qreal offset)
{
    if (offset == m_offsetY)
        return;
    m_offsetY = offset;
    update();
    Q_EMIT shapeChanged();
}

void SoftShadow::invalidate()
{
    m_tile = QImage();
    update();
    Q_EMIT shapeChanged();
}

int SoftShadow::blurExtent() const
{
    // A blur radius b is a Gaussian of sigma 0.577 b + 0.5, which fades out within 3 sigma.
    return int(std::ceil((m_blurRadius * 0.57735 + 0.5) * 3)) + 1;
}

int SoftShadow::padding() const
{
    return blurExtent() + int(std::ceil(std::abs(m_offsetY)));
}

void SoftShadow::paint(QPainter *painter)
{
    const int pad = padding();
    const qreal surfaceW = width() - 2 * pad, surfaceH = height() - 2 * pad;
    if (surfaceW <= 0 || surfaceH <= 0 || m_color.alpha() == 0)
        return;
    const int m = blurExtent();
    const int r = int(std::ceil(m_radius));
    const int corner = r + m; // edge of each corner patch in the tile
    if (m_tile.isNull()) {
        // A rounded square just big enough for four corners, blurred once.
        const int inner = 2 * r + 2;
        const int size = inner + 2 * m;
        QImage shape(size, size, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(m, m, inner, inner), m_radius, m_radius);
        p.end();
        m_tile = blurred(shape, m_blurRadius * 0.57735 + 0.5);
    }
    // Tint the alpha mask with the colour, then draw it as a nine-patch around the surface.
    QImage tile = m_tile;
    {
        QPainter p(&tile);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tile.rect(), m_color);
    }
    const int t = tile.width();
    const int tileMid = t - 2 * corner;
    const qreal x0 = pad - m, y0 = pad - m + m_offsetY;
    const qreal w = surfaceW + 2 * m, h = surfaceH + 2 * m;
    const qreal cw = std::min<qreal>(corner, w / 2), ch = std::min<qreal>(corner, h / 2);
    const qreal midW = w - 2 * cw, midH = h - 2 * ch;
    auto patch = [&](qreal x, qreal y, qreal pw, qreal ph, qreal sx, qreal sy, qreal sw, qreal sh) {
        if (pw > 0 && ph > 0 && sw > 0 && sh > 0)
            painter->drawImage(QRectF(x, y, pw, ph), tile, QRectF(sx, sy, sw, sh));
    };
    patch(x0, y0, cw, ch, 0, 0, cw, ch);
    patch(x0 + cw, y0, midW, ch, corner, 0, tileMid, ch);
    patch(x0 + cw + midW, y0, cw, ch, t - cw, 0, cw, ch);
    patch(x0, y0 + ch, cw, midH, 0, corner, cw, tileMid);
    patch(x0 + cw, y0 + ch, midW, midH, corner, corner, tileMid, tileMid);
    patch(x0 + cw + midW, y0 + ch, cw, midH, t - cw, corner, cw, tileMid);
    patch(x0, y0 + ch + midH, cw, ch, 0, t - ch, cw, ch);
    patch(x0 + cw, y0 + ch + midH, midW, ch, corner, t - ch, tileMid, ch);
    patch(x0 + cw + midW, y0 + ch + midH, cw, ch, t - cw, t - ch, cw, ch);
}

} // namespace tarn
