#include "platform/gui/PaintThreads.h"

#include <QSemaphore>
#include <QThreadPool>

void KeepPaintThreads()
{
    constexpr int kThreads = 2;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(kThreads);
    pool->setStackSize(512 * 1024);
    pool->setExpiryTimeout(-1);
    QSemaphore started;
    QSemaphore go;
    QSemaphore done;
    for (int i = 0; i < kThreads; ++i) {
        // each waits until all have started, so that every one has a thread of its own
        pool->start([&] {
            started.release();
            go.acquire();
            done.release();
        });
    }
    started.acquire(kThreads);
    go.release(kThreads);
    done.acquire(kThreads);
}
