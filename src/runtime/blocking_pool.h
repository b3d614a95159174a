#pragma once
// The run time's blocking pool: a thread per waiting task up to a bound, threads reused while
// work keeps coming and retired after sitting idle for the keep-alive time. Internal to the run
// time.
#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>

#include "runtime/join.h"

namespace tidewell::runtime::detail {

class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive, std::stop_token shutdown);
  ~BlockingPool();  // begin_shutdown(), then waits for every thread to leave
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the task on an idle thread, a new thread, or (at the bound) the next thread free.
  // After shut-down began the task is cancelled at once.
  void submit(std::shared_ptr<TaskCore> task);
  // Cancels the queued tasks and makes idle threads leave; running tasks finish.
  void begin_shutdown();

  std::size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tidewell::runtime::detail
