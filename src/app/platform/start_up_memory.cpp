/*
 * Drops the window's cached resources, then requests a frame and arms a one-second timer.
 */
#include "platform/start_up_memory.h"

#include "platform/heap_release.h"
#include "platform/loader_tables_release.h"

#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <memory>
#include <utility>

namespace tarn {

void releaseStartUpMemory(QQuickWindow *window)
{
    // Both triggers hold copies of the lambda that share this flag, so whichever runs second finds
    // it true and does nothing.
    auto released = std::make_shared<bool>(false);
    auto releaseUnused = [released] {
        if (!std::exchange(*released, true)) {
            releaseFreedHeap();
            releaseLoaderTables();
        }
    };
    window->releaseResources();
    QObject::connect(window, &QQuickWindow::frameSwapped, window, releaseUnused, Qt::SingleShotConnection);
    window->update();
    QTimer::singleShot(std::chrono::seconds(1), window, releaseUnused);
}

} // namespace tarn
