#include "sync/engine/BackgroundWork.h"

#include <QPromise>
#include <QThreadPool>

#include <memory>

namespace inkslate {

BackgroundWork::~BackgroundWork() { waitUntilIdle(); }

QFuture<void> BackgroundWork::run(std::function<void()> work) {
    waitUntilIdle();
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

}  // namespace inkslate
