#pragma once
// ManualExecutor: keeps the tasks it is given until the test runs them, so a test decides when
// the bound values' change checks happen and needs no sleeps.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "plait/change_signal.h"
#include "plait/subscription.h"
#include "plait/task_executor.h"

namespace inkslate::plait::testing {

class ManualExecutor final : public TaskExecutor {
 public:
  void execute(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  // Runs the queued tasks, and those they queue, until none is left; answers how many ran.
  std::size_t runAll() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Counts the events of a signal while it lives.
class EventCounter {
 public:
  explicit EventCounter(ChangeSignal& signal)
      : subscription_(signal.connect([this] {
          std::lock_guard lock(mutex_);
          ++count_;
        })) {}
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  Subscription subscription_;
};

}  // namespace inkslate::plait::testing
