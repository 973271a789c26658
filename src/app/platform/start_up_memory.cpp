#include "platform/start_up_memory.h"

#include "platform/heap_release.h"

#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <memory>
#include <utility>

namespace tarn {

void releaseStartUpMemory(QQuickWindow *window)
{
    auto released = std::make_shared<bool>(false);
    auto releaseHeap = [released] {
        if (!std::exchange(*released, true))
            releaseFreedHeap();
    };
    window->releaseResources();
    QObject::connect(window, &QQuickWindow::frameSwapped, window, releaseHeap, Qt::SingleShotConnection);
    window->update();
    QTimer::singleShot(std::chrono::seconds(1), window, releaseHeap);
}

} // namespace tarn
