/*
 * Ties the two thread pools to one stop source and routes each task to the pool that was asked
 * for. Destruction requests the stop first, then winds both pools down. The sleep and the
 * processor count stand apart and use no Runtime.
 */
#include "runtime/runtime.h"

#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/blocking_pool.h"
#include "runtime/task_pool.h"

namespace tidewell::runtime {

std::size_t usable_processors() {
  // The processors this process may run on, which a CPU set (taskset, a container's quota of
  // cores) makes fewer than the machine has; hardware_concurrency() counts the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    if (const int count = CPU_COUNT(&allowed); count > 0) return static_cast<std::size_t>(count);
  }
  // hardware_concurrency() may return 0 when the count is unknown, so the result is raised to 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : tasks(options.task_threads != 0 ? options.task_threads : usable_processors(), shutdown.get_token()),
        blocking(options.max_blocking_threads, options.blocking_keep_alive, shutdown.get_token()) {}

  // Must stay declared before the pools: members initialise in this order, and both pools take its
  // token.
  std::stop_source shutdown;
  detail::TaskPool tasks;
  detail::BlockingPool blocking;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() {
  // Must come before drain(), which joins the task threads: the stop is what makes queued tasks
  // end cancelled and pending timers fire early.
  impl_->shutdown.request_stop();
  impl_->blocking.begin_shutdown();
  impl_->tasks.drain();
  impl_.reset();  // the blocking pool waits for its running tasks
}

void Runtime::submit(std::shared_ptr<detail::TaskCore> task, Pool pool) {
  if (pool == Pool::Task) {
    impl_->tasks.post(std::move(task));
  } else {
    impl_->blocking.submit(std::move(task));
  }
}

void Runtime::submit_after(std::chrono::milliseconds delay, std::shared_ptr<detail::TaskCore> task) {
  impl_->tasks.post_after(delay, std::move(task));
}

std::size_t Runtime::task_thread_count() const { return impl_->tasks.thread_count(); }
std::size_t Runtime::blocking_thread_count() const { return impl_->blocking.thread_count(); }

std::shared_ptr<Runtime> make_runtime(RuntimeOptions options) { return std::make_shared<Runtime>(options); }

bool sleep_for(std::chrono::milliseconds duration, std::stop_token token) {
  if (token.stop_requested()) return false;
  if (duration <= std::chrono::milliseconds::zero()) return true;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  BlockingScope blocking;
  // The predicate is never true, so a spurious wake-up resumes the wait; only the timeout or a
  // stop ends it.
  wake.wait_for(lock, token, duration, [] { return false; });
  return !token.stop_requested();
}

}  // namespace tidewell::runtime
