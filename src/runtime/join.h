#pragma once
// What a spawned task hands back: a JoinHandle to wait on or cancel it, and the JoinResult that
// tells its value, a cancellation and a failure apart. A task body that throws never takes the
// process down: the exception ends the task as failed with the exception's text.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "error.h"
#include "runtime/blocking_scope.h"

namespace tidewell::runtime {

// Thrown by a task body (see stop_point) to end the task as cancelled.
struct TaskCancelled {};

// Ends the calling task as cancelled when a stop has been requested for it.
inline void stop_point(const std::stop_token& token) {
  if (token.stop_requested()) throw TaskCancelled{};
}

enum class JoinOutcome { Value, Cancelled, Failed };

template <typename T>
class JoinResult {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct CancelledTag {};
  struct FailedText {
    std::string text;
  };

 public:
  static JoinResult of_value(Stored value) { return JoinResult(std::move(value)); }
  static JoinResult cancelled() { return JoinResult(CancelledTag{}); }
  static JoinResult failed(std::string text) { return JoinResult(FailedText{std::move(text)}); }

  JoinOutcome outcome() const { return static_cast<JoinOutcome>(state_.index()); }
  bool has_value() const { return state_.index() == 0; }
  bool is_cancelled() const { return state_.index() == 1; }
  bool is_failed() const { return state_.index() == 2; }

  // Only when has_value().
  Stored& value() & { return std::get<0>(state_); }
  const Stored& value() const& { return std::get<0>(state_); }
  Stored&& value() && { return std::get<0>(std::move(state_)); }
  // The failure's text ("" unless is_failed()).
  const std::string& failure() const {
    static const std::string none;
    return is_failed() ? std::get<2>(state_).text : none;
  }

  // The value, or Internal "task was cancelled" / "task failed: {text}".
  [[nodiscard]] Result<T> into_result() && {
    if (is_cancelled()) return fail(ErrorKind::Internal, "task was cancelled");
    if (is_failed()) return fail(ErrorKind::Internal, "task failed: " + failure());
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return Result<T>(std::get<0>(std::move(state_)));
    }
  }

 private:
  template <typename V>
  explicit JoinResult(V v) : state_(std::move(v)) {}
  std::variant<Stored, CancelledTag, FailedText> state_;
};

// For a task that itself returns Result<V>: its Result, with a cancellation or failure of the
// task as Internal (see into_result).
template <typename V>
[[nodiscard]] Result<V> flatten(JoinResult<Result<V>>&& joined) {
  if (!joined.has_value()) {
    auto outer = std::move(joined).into_result();
    return std::unexpected(std::move(outer).error());
  }
  return std::move(joined).value();
}

namespace detail {

// The part of a task that does not depend on its value type.
class TaskCore {
 public:
  virtual ~TaskCore() = default;

  // Runs the body unless a stop was requested first; records the outcome.
  virtual void run() = 0;
  // Records a cancellation unless the task has finished already.
  virtual void cancel() = 0;

  std::stop_source& stop_source() { return stop_; }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  void wait() const {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    BlockingScope blocking;
    done_.wait(lock, [&] { return finished_; });
  }
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    if (finished_) return true;
    BlockingScope blocking;
    return done_.wait_for(lock, timeout, [&] { return finished_; });
  }
  // Called once when the task is armed with a stop reaction (a timer to cancel). It is
  // dropped when the task finishes, so nothing of the run time is touched after that.
  void set_on_stop(std::function<void()> reaction);

 protected:
  // Under mutex_: marks finished, drops the stop reaction and wakes the joiners. Returns false
  // when the task had finished already.
  bool finish_locked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  bool finished_ = false;
  std::stop_source stop_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop_;
};

void log_task_failure(const std::string& text);
std::string unknown_exception_text();

template <typename T>
class Task final : public TaskCore {
 public:
  using Body = std::move_only_function<T(std::stop_token)>;
  explicit Task(Body body) : body_(std::move(body)) {}

  void run() override {
    if (stop_.stop_requested()) {
      cancel();
      return;
    }
    std::optional<JoinResult<T>> outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        body_(stop_.get_token());
        outcome = JoinResult<T>::of_value({});
      } else {
        outcome = JoinResult<T>::of_value(body_(stop_.get_token()));
      }
    } catch (const TaskCancelled&) {
      outcome = JoinResult<T>::cancelled();
    } catch (const std::exception& e) {
      log_task_failure(e.what());
      outcome = JoinResult<T>::failed(e.what());
    } catch (...) {
      log_task_failure(unknown_exception_text());
      outcome = JoinResult<T>::failed(unknown_exception_text());
    }
    body_ = nullptr;  // what the body captured goes now, not when the last handle does
    set(std::move(*outcome));
  }

  void cancel() override { set(JoinResult<T>::cancelled()); }

  JoinResult<T> take() {
    wait();
    std::lock_guard lock(mutex_);
    return std::move(*result_);
  }

 private:
  void set(JoinResult<T> outcome) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    result_.emplace(std::move(outcome));
    finish_locked(lock);
  }

  Body body_;
  std::optional<JoinResult<T>> result_;
};

}  // namespace detail

// The caller's end of a spawned task. Dropping the handle leaves the task running (detached).
// Move-only; join() may be called once.
template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::Task<T>> task) : task_(std::move(task)) {}

  bool valid() const { return task_ != nullptr; }
  bool is_finished() const { return task_->finished(); }

  // Asks the task to stop: a task that has not started, or waits on its timer, ends cancelled
  // at once; a running body sees it through its std::stop_token.
  void request_stop() const { task_->stop_source().request_stop(); }
  // A copyable stop source for cancelling the task from elsewhere.
  std::stop_source stop_source() const { return task_->stop_source(); }

  // Blocks until the task has finished and gives its outcome.
  JoinResult<T> join() {
    auto task = std::move(task_);
    return task->take();
  }
  // Waits up to `timeout`; true when the task has finished (join() then returns at once).
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    return task_->wait_for(timeout);
  }

 private:
  std::shared_ptr<detail::Task<T>> task_;
};

}  // namespace tidewell::runtime
