// The soft shadow's nine-patch: it draws the shadow's rim around its surface and nothing under
// the surface (the video lies under the stage), each spot at most once, from inside its tile.

#include "theme/soft_shadow.h"

#include <QtTest>

using tarn::SoftShadow;

namespace {

qreal area(const QRectF &r)
{
    return r.width() * r.height();
}

} // namespace

class TestSoftShadow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void patchesCoverTheRimOnly_data()
    {
        QTest::addColumn<QRectF>("surface");
        QTest::addColumn<qreal>("offsetY");
        QTest::addColumn<bool>("underCorners");
        // The stage (shadow 8 down, blur 20), the side panel (7 down, blur 18), a card smaller
        // than the shadow's corners, and no offset at all.
        QTest::newRow("stage") << QRectF(45, 45, 910, 684) << qreal(8) << false;
        QTest::newRow("panel with corners") << QRectF(42, 42, 318, 704) << qreal(7) << true;
        QTest::newRow("small card") << QRectF(40, 40, 30, 20) << qreal(6) << true;
        QTest::newRow("no offset") << QRectF(37, 37, 200, 100) << qreal(0) << false;
    }
    void patchesCoverTheRimOnly()
    {
        QFETCH(QRectF, surface);
        QFETCH(qreal, offsetY);
        QFETCH(bool, underCorners);
        const int blurExtent = 37, radius = 8, corner = radius + blurExtent;
        const int tileSize = 2 * radius + 2 + 2 * blurExtent;
        const auto patches =
            SoftShadow::patches(surface, offsetY, blurExtent, corner, tileSize, radius, underCorners);
        QVERIFY(!patches.empty());

        const QRectF extent =
            surface.translated(0, offsetY).adjusted(-blurExtent, -blurExtent, blurExtent, blurExtent);
        const qreal r = std::min<qreal>({qreal(radius), surface.width() / 2, surface.height() / 2});
        // What the surface covers: all of it, or all but its corner squares.
        const QList<QRectF> covered =
            underCorners ? QList<QRectF>{surface.adjusted(r, 0, -r, 0), surface.adjusted(0, r, 0, -r)}
                         : QList<QRectF>{surface};
        qreal drawn = 0;
        for (const auto &patch : patches) {
            QVERIFY(extent.contains(patch.target));
            for (const QRectF &c : covered) {
                const QRectF overlap = patch.target.intersected(c);
                QVERIFY2(overlap.width() <= 1e-9 || overlap.height() <= 1e-9,
                         "a patch lies under the surface");
            }
            QVERIFY(patch.source.left() >= 0 && patch.source.top() >= 0);
            QVERIFY(patch.source.right() <= tileSize && patch.source.bottom() <= tileSize);
            drawn += area(patch.target);
        }
        // Patches never overlap, so their areas add up to the uncovered part of the extent.
        const qreal expected = area(extent) - area(surface) + (underCorners ? 4 * r * r : 0);
        QVERIFY2(std::abs(drawn - expected) < 1e-6,
                 qPrintable(QStringLiteral("drawn %1, expected %2").arg(drawn).arg(expected)));
    }

    // The shadow's left and right edges are the tile's, stretched only along the edge: a strip at
    // the shadow's outer left edge samples the tile's outer left column.
    void edgesMapToTheTileEdges()
    {
        const QRectF surface(45, 45, 400, 300);
        const int blurExtent = 37, radius = 8, corner = radius + blurExtent;
        const int tileSize = 2 * radius + 2 + 2 * blurExtent;
        const auto patches = SoftShadow::patches(surface, 8, blurExtent, corner, tileSize, radius, false);
        const qreal outerLeft = surface.left() - blurExtent;
        bool found = false;
        for (const auto &patch : patches) {
            if (qFuzzyCompare(patch.target.left(), outerLeft)) {
                QCOMPARE(patch.source.left(), 0.0);
                found = true;
            }
            if (qFuzzyCompare(patch.target.right(), surface.right() + blurExtent))
                QCOMPARE(patch.source.right(), qreal(tileSize));
        }
        QVERIFY(found);
    }
};

QTEST_GUILESS_MAIN(TestSoftShadow)
#include "tst_soft_shadow.moc"
