#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inkslate::server {

// The threads that run route handlers, off the network threads: as many as the database has
// connections, so that a handler never waits for one and the network threads never wait for the
// database. Tasks queue without bound; each comes from a connection that waits for it, so the
// connections bound the queue. `shutdown` runs every queued task, then joins the threads.
class WorkPool {
public:
    explicit WorkPool(std::size_t threads);
    ~WorkPool();

    void post(std::function<void()> task);
    void shutdown();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace inkslate::server
