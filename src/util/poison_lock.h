#pragma once
// A value behind a reader-writer lock that remembers a failure inside its critical section.
// When an exception leaves a reader or writer, the lock is marked poisoned and every later
// access reports Internal "poisoned lock: another task failed inside" instead of handing out a
// value that may be half updated. The token state of the OAuth providers lives in one.
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "error.h"

namespace tidewell {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class PoisonLock {
 public:
  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Runs f(const T&) under the read lock. Result<R> of f's return value; when f itself returns
  // a Result, that Result is returned as it is. Errors: Internal when poisoned.
  template <typename F>
  [[nodiscard]] auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return run(std::forward<F>(f), std::as_const(value_));
  }

  // Runs f(T&) under the write lock; as read().
  template <typename F>
  [[nodiscard]] auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return run(std::forward<F>(f), value_);
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  template <typename R>
  struct is_result : std::false_type {};
  template <typename V>
  struct is_result<std::expected<V, MailError>> : std::true_type {};

  template <typename F, typename V>
  auto run(F&& f, V& value) const {
    using R = std::invoke_result_t<F, V&>;
    using Out = std::conditional_t<is_result<R>::value, R, Result<R>>;
    if (poisoned()) return Out(std::unexpected(make_error(ErrorKind::Internal, std::string(kPoisonedLockText))));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value);
        return Out();
      } else {
        return Out(std::forward<F>(f)(value));
      }
    } catch (...) {
      poisoned_.store(true, std::memory_order_release);
      throw;
    }
  }

  mutable std::shared_mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tidewell
