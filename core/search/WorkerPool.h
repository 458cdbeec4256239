#pragma once

#include <cstddef>
#include <functional>

namespace inkslate {

// Threads kept for the process's searches: a search over many notes runs on several threads,
// and starting and ending them costs more than a warm search itself (thread stacks are
// mapped and unmapped each time). Threads start on first use and live until the process
// ends. Callable from any thread, by several callers at once.
class WorkerPool {
public:
    // The pool of this process.
    static WorkerPool& shared();

    // Runs work(slice) once for every slice below slices, on the calling thread and the
    // pool's threads at once, and returns when all have run. The caller takes slices too, so
    // work is done even while the pool's threads are busy with another caller's. The first
    // exception a slice throws is thrown here, once all slices have run.
    void run(std::size_t slices, const std::function<void(std::size_t)>& work);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    WorkerPool();
    ~WorkerPool();

    struct State;
    State* state_;
};

}  // namespace inkslate
