/*
 * Runs one piece of work at a time on Qt's global thread pool; last_ is the future that a later
 * run, a wait or the destructor looks at.
 */
#include "sync/engine/BackgroundWork.h"

#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <thread>

namespace inkslate {

BackgroundWork::~BackgroundWork() { waitUntilIdle(); }

QFuture<void> BackgroundWork::run(std::function<void()> work) {
    waitUntilIdle();
    // QPromise cannot be copied, so the closure shares it.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    last_ = promise->future();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        work();
        promise->finish();
    });
    return last_;
}

void BackgroundWork::waitUntilIdle() {
    if (last_.isValid()) last_.waitForFinished();
}

bool BackgroundWork::waitUntilIdle(std::chrono::milliseconds patience) {
    if (!last_.isValid()) return true;
    const auto end = std::chrono::steady_clock::now() + patience;
    // Finished work is seen before the clock, so zero patience still answers true for it.
    while (!last_.isFinished()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace inkslate
