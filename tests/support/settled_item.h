#pragma once
// Where to click an item that may still be moving: a pop-up that just opened is laid out over the
// next frames (its size follows its content), so a click computed at once can land beside it.

#include <QPointF>
#include <QQuickItem>
#include <QTest>

namespace tarn::test {

/// The item's centre in scene coordinates once it has stayed put for a few frames (at most ~2 s).
inline QPoint settledCentre(QQuickItem *item)
{
    auto centre = [item] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    QPointF last = centre();
    int steady = 0;
    for (int i = 0; i < 100 && steady < 3; ++i) {
        QTest::qWait(20);
        const QPointF now = centre();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return last.toPoint();
}

} // namespace tarn::test
