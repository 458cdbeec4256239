#pragma once

#include <QFuture>

#include <chrono>
#include <functional>

namespace inkslate {

// Runs the heavy parts of a sync pass (applying pulled chunks, saving documents) on a worker
// thread, so the main thread's event loop, and with it typing and drawing, goes on meanwhile;
// the pass awaits the returned future and goes on on the main thread. One piece of work at a
// time: everything else that reaches what the work touches calls waitUntilIdle first, and the
// future's completion orders the work's writes before the pass's next reads.
class BackgroundWork {
public:
    BackgroundWork() = default;
    // Waits for the work still running: it may reach what its owner is about to destroy.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Waits for the work before, then starts work on a worker thread. The future finishes once
    // work has returned; work must not throw.
    QFuture<void> run(std::function<void()> work);
    // Blocks until the work started last has returned (at once when there is none).
    void waitUntilIdle();
    // The same for at most patience; answers whether the work has returned.
    bool waitUntilIdle(std::chrono::milliseconds patience);

private:
    QFuture<void> last_;
};

}  // namespace inkslate
