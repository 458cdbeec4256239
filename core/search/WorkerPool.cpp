#include "core/search/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace inkslate {

namespace {

// One call of run: its slices are taken in turn by whoever joins it.
struct Job {
    Job(std::size_t slices, const std::function<void(std::size_t)>& work) : slices(slices), work(work) {}

    const std::size_t slices;
    const std::function<void(std::size_t)>& work;  // valid until every slice has run
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::exception_ptr error;  // the first one, guarded by mutex

    // Runs slices until none is left to take.
    void takePart() {
        for (std::size_t slice; (slice = next.fetch_add(1, std::memory_order_relaxed)) < slices;) {
            try {
                work(slice);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!error) error = std::current_exception();
            }
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == slices) {
                std::lock_guard<std::mutex> lock(mutex);
                finished.notify_all();
            }
        }
    }
};

}  // namespace

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;  // jobs that may still have slices to take
    std::vector<std::thread> threads;
    bool started = false;
    bool stopping = false;

    void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = queue.front();
                // A job stays queued while slices are left, so that every idle thread joins it.
                if (job->next.load(std::memory_order_relaxed) + 1 >= job->slices) queue.pop_front();
            }
            job->takePart();
        }
    }

    void startThreads() {
        std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) - 1;
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // fewer threads: callers do more themselves
            }
        }
        started = true;
    }
};

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool() : state_(new State) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (std::thread& thread : state_->threads) thread.join();
    delete state_;
}

void WorkerPool::run(std::size_t slices, const std::function<void(std::size_t)>& work) {
    if (slices == 0) return;
    auto job = std::make_shared<Job>(slices, work);
    if (slices > 1) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->started) state_->startThreads();
            state_->queue.push_back(job);
        }
        state_->wake.notify_all();
    }
    job->takePart();
    // The other slices are most often about to end: waiting a little while awake spares a
    // wake-up, which on a busy machine can take longer than a whole search.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (job->done.load(std::memory_order_acquire) != slices && std::chrono::steady_clock::now() < spinUntil) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == slices; });
    if (job->error) std::rethrow_exception(job->error);
}

}  // namespace inkslate
