#pragma once
// Finding and clicking items of a loaded screen in UI tests.

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>

namespace tarn::test {

namespace detail {
inline void collectNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found << item;
    for (QQuickItem *child : item->childItems())
        collectNamed(child, name, found);
}
} // namespace detail

/// The items named `name` in the screen and in its open pop-ups (which live in the window's
/// overlay, outside the screen's own object tree), visible ones first.
inline QList<QQuickItem *> namedItems(const QQuickView &view, const QString &name)
{
    QList<QQuickItem *> found;
    detail::collectNamed(view.contentItem(), name, found);
    for (QObject *object : view.rootObject()->findChildren<QObject *>(name))
        if (auto *item = qobject_cast<QQuickItem *>(object); item && !found.contains(item))
            found << item;
    std::stable_partition(found.begin(), found.end(), [](QQuickItem *item) { return item->isVisible(); });
    return found;
}

// Where to click an item that may still be moving: a pop-up that just opened is laid out over the
// next frames (its size follows its content), so a click computed at once can land beside it.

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
