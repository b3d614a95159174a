#include "runtime/join.h"

#include "util/log.h"

namespace tidewell::runtime::detail {

void TaskCore::set_on_stop(std::function<void()> reaction) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  // Runs the reaction at once when a stop was requested before this point.
  on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(stop_.get_token(), std::move(reaction));
}

bool TaskCore::finish_locked(std::unique_lock<std::mutex>& lock) {
  if (finished_) return false;
  finished_ = true;
  auto reaction = std::move(on_stop_);
  done_.notify_all();
  // Unregistering waits for a reaction running on another thread; that reaction never takes
  // this task's lock, but there is no reason to hold it meanwhile.
  lock.unlock();
  reaction.reset();
  return true;
}

void log_task_failure(const std::string& text) {
  log::error("tidewell_core::runtime", "task failed: {}", text);
}

std::string unknown_exception_text() { return "unknown exception"; }

}  // namespace tidewell::runtime::detail
