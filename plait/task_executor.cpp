#include "plait/task_executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace inkslate::plait {
namespace {

// Runs tasks one after another on its own thread. The process-wide instance is never destroyed,
// so nothing has to be joined at exit while a task may still wait for a document.
class BackgroundExecutor final : public TaskExecutor {
 public:
  BackgroundExecutor() : worker_([this] { run(); }) { worker_.detach(); }

  void execute(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::thread worker_;
};

}  // namespace

std::shared_ptr<TaskExecutor> TaskExecutor::background() {
  static auto* const executor = new std::shared_ptr<TaskExecutor>(std::make_shared<BackgroundExecutor>());
  return *executor;
}

}  // namespace inkslate::plait
