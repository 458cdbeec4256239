#include "platform/qt/QtScheduler.h"

#include <time.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <limits>

#include <QThread>
#include <QTimer>

namespace inkslate {

namespace {

// Qt timers count in int milliseconds: a longer delay waits in several legs.
constexpr long long longestLeg = std::numeric_limits<int>::max();

void arm(QObject* context, long long milliseconds, std::shared_ptr<std::atomic<bool>> cancelled,
         std::function<void()> task) {
    long long leg = std::min(milliseconds, longestLeg);
    QTimer::singleShot(std::chrono::milliseconds(leg), Qt::PreciseTimer, context,
                       [context, rest = milliseconds - leg, cancelled, task = std::move(task)] {
                           if (cancelled->load()) return;
                           if (rest > 0) {
                               arm(context, rest, cancelled, task);
                           } else {
                               task();
                           }
                       });
}

}  // namespace

QtScheduler::QtScheduler() : context_(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() = default;

TaskHandle QtScheduler::after(double delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Whole milliseconds, rounded up so that a task never runs before its delay is over.
    long long milliseconds = delay > 0 ? static_cast<long long>(std::ceil(std::min(delay, 1e12) * 1000)) : 0;
    QObject* context = context_.get();
    auto start = [context, milliseconds, cancelled, task = std::move(task)] {
        arm(context, milliseconds, cancelled, task);
    };
    if (QThread::currentThread() == context->thread()) {
        start();
    } else {
        // Timers belong to the scheduler's thread: start this one there.
        QMetaObject::invokeMethod(context, std::move(start), Qt::QueuedConnection);
    }
    return TaskHandle(cancelled);
}

double QtScheduler::now() const {
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

}  // namespace inkslate
