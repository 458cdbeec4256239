#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include "platform/VirtualScheduler.h"
#include "sync/engine/SyncEngine.h"

namespace inkslate::test {

// Runs the passes that are due to their end: the service's answers and the work the pass hands
// to its worker thread both come back through the Qt event loop.
inline void runPasses(SyncEngine& engine, VirtualScheduler& clock, qint64 limitMs = 30000) {
    clock.advance(0);
    QElapsedTimer timer;
    timer.start();
    while (engine.isSyncing() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

}  // namespace inkslate::test
