#include "runtime/task_pool.h"

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>

namespace tidewell::runtime {
namespace {

thread_local detail::TaskPool* current_pool = nullptr;
thread_local int blocking_depth = 0;

// The handler that carries a task into the io_context. A handler the io_context drops without
// running it (the pool shut down first) cancels its task, so no joiner waits for ever.
struct Runner {
  std::shared_ptr<detail::TaskCore> task;
  detail::TaskPool* pool;

  Runner(std::shared_ptr<detail::TaskCore> t, detail::TaskPool* p) : task(std::move(t)), pool(p) {}
  Runner(Runner&&) noexcept = default;
  Runner& operator=(Runner&&) = delete;
  ~Runner() {
    if (task) task->cancel();
  }
  void operator()() {
    auto t = std::move(task);
    pool->run_task(*t);
  }
};

}  // namespace

// Only the outermost of nested scopes lends the thread's place, but every scope on a pool
// thread counts itself in and out, so that the next wait after them lends it again.
BlockingScope::BlockingScope() {
  if (current_pool == nullptr) return;
  pool_ = current_pool;
  if (blocking_depth++ == 0) current_pool->begin_blocking();
}

BlockingScope::~BlockingScope() {
  if (pool_ == nullptr) return;
  if (--blocking_depth == 0) static_cast<detail::TaskPool*>(pool_)->end_blocking();
}

namespace detail {

TaskPool::TaskPool(std::size_t threads, std::stop_token shutdown)
    : guard_(asio::make_work_guard(io_)), shutdown_(std::move(shutdown)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) start_thread_locked();
}

TaskPool::~TaskPool() { drain(); }

void TaskPool::run_task(TaskCore& task) {
  std::stop_callback link(shutdown_, [&task] { task.stop_source().request_stop(); });
  task.run();
}

void TaskPool::post(std::shared_ptr<TaskCore> task) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    task->cancel();
    return;
  }
  asio::post(io_, Runner(std::move(task), this));
}

void TaskPool::post_after(std::chrono::milliseconds delay, std::shared_ptr<TaskCore> task) {
  std::lock_guard lock(mutex_);  // held throughout, so drain() cannot close the pool half-way
  if (closed_) {
    task->cancel();
    return;
  }
  // Every touch of the timer happens on its strand: the wait, the cancel a stop posts, the expiry.
  auto strand = asio::make_strand(io_);
  auto timer = std::make_shared<asio::steady_timer>(strand, delay);
  std::weak_ptr<TaskCore> weak_task = task;
  auto shutdown_link = std::make_shared<std::stop_callback<std::function<void()>>>(
      shutdown_, std::function<void()>([weak_task] {
        if (auto t = weak_task.lock()) t->stop_source().request_stop();
      }));
  asio::post(strand, [this, timer, shutdown_link, runner = Runner(task, this)]() mutable {
    timer->async_wait([this, timer, shutdown_link, runner = std::move(runner)](std::error_code ec) mutable {
      if (ec || runner.task->stop_source().stop_requested()) {
        auto t = std::move(runner.task);
        t->cancel();
        return;
      }
      post(std::move(runner.task));
      runner.task.reset();
    });
  });
  std::weak_ptr<asio::steady_timer> weak_timer = timer;
  task->set_on_stop([weak_timer, strand] {
    asio::post(strand, [weak_timer] {
      if (auto t = weak_timer.lock()) t->cancel();
    });
  });
}

void TaskPool::begin_blocking() {
  std::lock_guard lock(mutex_);
  if (!closed_) start_thread_locked();
}

void TaskPool::end_blocking() {
  surplus_.fetch_add(1, std::memory_order_acq_rel);
  asio::post(io_, [] {});  // wakes a thread so that one retires
}

bool TaskPool::try_retire() {
  auto owed = surplus_.load(std::memory_order_acquire);
  while (owed > 0) {
    if (surplus_.compare_exchange_weak(owed, owed - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void TaskPool::start_thread_locked() {
  // Threads that retired have returned; joining them here keeps the list short.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (std::find(retired_.begin(), retired_.end(), it->get_id()) != retired_.end()) {
      it->join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  retired_.clear();
  ++live_;
  threads_.emplace_back([this] { worker(); });
}

void TaskPool::worker() {
  pthread_setname_np(pthread_self(), "tw-task");
  current_pool = this;
  bool retiring = false;
  for (;;) {
    io_.run_one();
    if (io_.stopped()) break;
    if (try_retire()) {
      retiring = true;
      break;
    }
  }
  current_pool = nullptr;
  std::lock_guard lock(mutex_);
  --live_;
  if (retiring) retired_.push_back(std::this_thread::get_id());
}

void TaskPool::drain() {
  guard_.reset();
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
      retired_.clear();
    }
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  // Work posted while the last threads left: every task in it sees the stop and ends cancelled.
  io_.restart();
  io_.poll();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace detail
}  // namespace tidewell::runtime
