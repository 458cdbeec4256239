#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "platform/Scheduler.h"

namespace inkslate {

// The application's Scheduler: tasks run on Qt timers, on the thread that created the
// scheduler, once its event loop turns. after() may be called from any thread. Tasks due at
// the same moment run in the order they were scheduled. Destroying the scheduler drops every
// pending task. now() counts seconds on CLOCK_BOOTTIME, a monotonic clock that keeps counting
// while the computer sleeps; the timers themselves follow Qt's monotonic clock.
class QtScheduler : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    TaskHandle after(double delay, std::function<void()> task) override;
    double now() const override;

private:
    // Owns the pending timers and fixes the thread they run on.
    std::unique_ptr<QObject> context_;
};

}  // namespace inkslate
