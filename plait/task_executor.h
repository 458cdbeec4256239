#pragma once
// TaskExecutor: where the bound text and counter run their change checks, away from the writer.
// A document sends will-change on the writer's thread before the write, with its lock held; the
// check has to read the document after that write, so it is handed to an executor and runs later,
// on another thread or on a later turn of the owner's loop. An executor never runs a task inside
// execute() itself: the task would read the document before the write it is checking.

#include <functional>
#include <memory>

namespace inkslate::plait {

class TaskExecutor {
 public:
  virtual ~TaskExecutor() = default;

  // Queues task to run once, later. May be called from any thread, with any lock held.
  virtual void execute(std::function<void()> task) = 0;

  // One background thread for the whole process that runs tasks in the order they came. Used
  // where no executor is given.
  static std::shared_ptr<TaskExecutor> background();
};

}  // namespace inkslate::plait
