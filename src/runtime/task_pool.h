#pragma once
// The run time's task pool: an asio io_context run by one thread per processor, plus stand-in
// threads while pool threads wait (see BlockingScope). Internal to the run time.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "runtime/join.h"

namespace tidewell::runtime::detail {

class TaskPool {
 public:
  TaskPool(std::size_t threads, std::stop_token shutdown);
  ~TaskPool();  // drain(), then drops what never ran (as cancelled)
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::shared_ptr<TaskCore> task);
  void post_after(std::chrono::milliseconds delay, std::shared_ptr<TaskCore> task);

  // A pool thread starts waiting / has stopped waiting.
  void begin_blocking();
  void end_blocking();

  // Once the shut-down stop is requested: lets the queued work run out (every task sees the
  // stop and ends cancelled unless already running) and joins every thread.
  void drain();

  std::size_t thread_count() const;
  void run_task(TaskCore& task);

 private:
  void start_thread_locked();
  void worker();
  bool try_retire();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::stop_token shutdown_;
  std::atomic<std::size_t> surplus_{0};  // stand-ins owed a retirement
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> retired_;
  std::size_t live_ = 0;
  bool closed_ = false;  // drained: new work is cancelled at once
};

}  // namespace tidewell::runtime::detail
