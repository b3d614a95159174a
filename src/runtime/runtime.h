#pragma once
// The run time that command bodies, syncs and provider work run on:
//  - a task pool of one thread per processor, for command bodies and long tasks;
//  - a blocking pool that starts threads on demand (up to a bound) and retires threads that sat
//    idle for a while, for work that blocks for long (IMAP sessions, the credential store);
//  - timers: a task that runs after a delay and can be cancelled while it waits;
//  - cancellation through std::stop_token, and join results that tell a value, a cancellation
//    and a failure apart.
// A thread of the task pool that waits (join, channel receive, sleep_for) is replaced by a
// stand-in thread for the length of the wait, so a task may join tasks it spawned.
//
// Shut-down: destroying the Runtime requests a stop of every task, cancels every task and timer
// that has not started, and waits for the running bodies to return. It must not be destroyed on
// one of its own threads (the last std::shared_ptr dropped inside a task).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "runtime/join.h"

namespace tidewell::runtime {

struct RuntimeOptions {
  std::size_t task_threads = 0;  // 0: one per processor this process may run on (usable_processors)
  std::size_t max_blocking_threads = 512;
  std::chrono::milliseconds blocking_keep_alive{10'000};  // idle time before a blocking thread retires
};

namespace detail {
// f() or f(std::stop_token), as a body that takes the token.
template <typename F>
auto with_token(F&& f) {
  if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>) {
    return std::forward<F>(f);
  } else {
    return [g = std::forward<F>(f)](std::stop_token) mutable { return g(); };
  }
}
template <typename F>
using body_result_t = decltype(with_token(std::declval<F>())(std::declval<std::stop_token>()));
}  // namespace detail

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs f (f() or f(std::stop_token)) on the task pool.
  template <typename F>
  auto spawn(F&& f) {
    return start<detail::body_result_t<F>>(std::forward<F>(f), Pool::Task);
  }
  // Runs f on the blocking pool.
  template <typename F>
  auto spawn_blocking(F&& f) {
    return start<detail::body_result_t<F>>(std::forward<F>(f), Pool::Blocking);
  }
  // Runs f on the task pool once `delay` has passed. A stop requested while it waits cancels
  // the timer and ends the task as cancelled at once, without f running.
  template <typename F>
  auto spawn_after(std::chrono::milliseconds delay, F&& f) {
    using T = detail::body_result_t<F>;
    auto task = std::make_shared<detail::Task<T>>(detail::with_token(std::forward<F>(f)));
    submit_after(delay, task);
    return JoinHandle<T>(std::move(task));
  }

  std::size_t task_thread_count() const;
  // Threads the blocking pool has now (busy and idle).
  std::size_t blocking_thread_count() const;

 private:
  enum class Pool { Task, Blocking };
  template <typename T, typename F>
  JoinHandle<T> start(F&& f, Pool pool) {
    auto task = std::make_shared<detail::Task<T>>(detail::with_token(std::forward<F>(f)));
    submit(task, pool);
    return JoinHandle<T>(std::move(task));
  }
  void submit(std::shared_ptr<detail::TaskCore> task, Pool pool);
  void submit_after(std::chrono::milliseconds delay, std::shared_ptr<detail::TaskCore> task);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<Runtime> make_runtime(RuntimeOptions options = {});

// How many processors the calling thread may run on (its CPU affinity), at least 1.
std::size_t usable_processors();

// Sleeps for `duration` unless a stop is requested first. Returns true after the full sleep,
// false when stopped. Inside a task the pool lends the thread's place while it sleeps; a wait
// of minutes belongs in spawn_after instead.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token token = {});

}  // namespace tidewell::runtime
