/*
 * Runs tasks on detached threads that share one State under its mutex. submit queues a task, then
 * hands a wake-up to an idle thread or starts a new one below the bound; worker drains the queue,
 * waits up to keep_alive and leaves if nothing came. Each thread holds its own reference to State,
 * which therefore outlasts the pool object while a thread is still leaving.
 */
#include "runtime/blocking_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tidewell::runtime::detail {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable work;    // idle threads wait here
  std::condition_variable exited;  // the pool's destructor waits here
  std::deque<std::shared_ptr<TaskCore>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;      // threads waiting for work and not yet handed any
  std::size_t notified = 0;  // wake-ups handed to idle threads and not yet taken
  bool shutdown = false;
  std::size_t max_threads = 1;
  std::chrono::milliseconds keep_alive{0};
  std::stop_token shutdown_token;
};

namespace {

void run_linked(TaskCore& task, const std::stop_token& shutdown) {
  // Fires at once if shutdown was already requested. Its destructor waits for a callback in
  // progress on another thread, so the reference to task stays valid.
  std::stop_callback link(shutdown, [&task] { task.stop_source().request_stop(); });
  task.run();
}

void worker(std::shared_ptr<BlockingPool::State> s) {
  pthread_setname_np(pthread_self(), "tw-blocking");
  std::unique_lock lock(s->mutex);
  for (;;) {
    while (!s->queue.empty()) {
      auto task = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      run_linked(*task, s->shutdown_token);
      // Dropped before the lock is retaken, so a last reference is not destroyed while holding the
      // mutex.
      task.reset();
      lock.lock();
    }
    if (s->shutdown) break;
    ++s->idle;
    bool woken = s->work.wait_for(lock, s->keep_alive, [&] { return s->notified > 0 || s->shutdown; });
    // Checked before the time-out: a thread whose wait expired just as submit counted it out must
    // take that wake-up, or idle would be lowered twice.
    if (s->notified > 0) {
      --s->notified;  // the submitter took this thread off the idle count
      continue;
    }
    --s->idle;
    if (s->shutdown || (!woken && s->queue.empty())) break;
  }
  --s->threads;
  s->exited.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive, std::stop_token shutdown)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
  state_->shutdown_token = std::move(shutdown);
}

BlockingPool::~BlockingPool() {
  begin_shutdown();
  std::unique_lock lock(state_->mutex);
  // Must not run on a pool thread, which would wait for its own exit.
  state_->exited.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::submit(std::shared_ptr<TaskCore> task) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.shutdown) {
    lock.unlock();
    task->cancel();
    return;
  }
  s.queue.push_back(std::move(task));
  if (s.idle > 0) {
    // Counted out here rather than on waking, so two quick submits with one idle thread give one
    // wake-up and, if the bound allows, one new thread.
    --s.idle;
    ++s.notified;
    s.work.notify_one();
  } else if (s.threads < s.max_threads) {
    ++s.threads;
    std::thread(worker, state_).detach();
  }
}

void BlockingPool::begin_shutdown() {
  std::deque<std::shared_ptr<TaskCore>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->shutdown = true;
    dropped.swap(state_->queue);
    state_->work.notify_all();
  }
  // Cancelled outside the mutex, so code that cancel sets off can call submit without deadlock.
  for (auto& task : dropped) task->cancel();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace tidewell::runtime::detail
