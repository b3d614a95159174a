#pragma once
// A bounded broadcast channel: every receiver subscribed when a value is sent gets its own copy,
// in sending order. The channel keeps the last `capacity` values; a receiver that falls further
// behind loses the oldest values it has not read and is told how many on its next receive. The
// channel closes when the last sender goes: receivers then get what is still buffered for them,
// then Closed. A slot is freed as soon as every receiver has read it, so a value is not kept
// longer than someone still wants it.
//
// Senders are copyable (each copy counts as a sender); receivers are move-only. All operations
// are thread-safe; sending never waits for a receiver.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/blocking_scope.h"

namespace tidewell::runtime {

enum class RecvStatus {
  Value,    // `value` holds the next value
  Lagged,   // `lagged` values were lost; the next receive gives the oldest one still kept
  Closed,   // every sender is gone and nothing is left to read
  Empty,    // try_recv only: nothing to read now
  Stopped,  // recv only: the stop token fired first
};

template <typename T>
struct RecvResult {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;
  std::uint64_t lagged = 0;
};

namespace detail {

template <typename T>
struct BroadcastShared {
  struct Slot {
    std::uint64_t seq = 0;
    std::size_t unread = 0;  // receivers that still have to read this slot
    std::optional<T> value;
  };

  explicit BroadcastShared(std::size_t capacity) : slots(capacity == 0 ? 1 : capacity) {}

  std::mutex mutex;
  std::condition_variable_any ready;
  std::vector<Slot> slots;
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;

  std::uint64_t oldest_kept() const { return tail > slots.size() ? tail - slots.size() : 0; }
  Slot& slot(std::uint64_t seq) { return slots[seq % slots.size()]; }

  // Under mutex: lets go of the unread slots in [from, tail) for a receiver that leaves.
  void release_from(std::uint64_t from) {
    for (auto seq = std::max(from, oldest_kept()); seq < tail; ++seq) {
      auto& s = slot(seq);
      if (s.seq == seq && s.unread > 0 && --s.unread == 0) s.value.reset();
    }
  }
};

}  // namespace detail

template <typename T>
class BroadcastReceiver;

template <typename T>
class BroadcastSender {
 public:
  BroadcastSender() = default;
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastShared<T>> shared) : shared_(std::move(shared)) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  BroadcastSender(const BroadcastSender& other) : BroadcastSender(other.shared_) {}
  BroadcastSender(BroadcastSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~BroadcastSender() { reset(); }

  // Drops this sender now; the last one closes the channel.
  void reset() {
    if (!shared_) return;
    auto shared = std::move(shared_);
    std::lock_guard lock(shared->mutex);
    if (--shared->senders == 0) shared->ready.notify_all();
  }

  // Sends a copy to every subscribed receiver. Returns how many receivers it reached; with none
  // the value is dropped (0).
  std::size_t send(T value) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receivers == 0) return 0;
    auto seq = shared_->tail++;
    auto& s = shared_->slot(seq);
    s.seq = seq;
    s.unread = shared_->receivers;
    s.value = std::move(value);
    shared_->ready.notify_all();
    return shared_->receivers;
  }

  // A receiver that gets every value sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(shared_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }
  bool valid() const { return shared_ != nullptr; }

 private:
  std::shared_ptr<detail::BroadcastShared<T>> shared_;
};

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastShared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    next_ = shared_->tail;
  }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : shared_(std::move(other.shared_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      shared_ = std::move(other.shared_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { reset(); }

  // Unsubscribes now.
  void reset() {
    if (!shared_) return;
    auto shared = std::move(shared_);
    std::lock_guard lock(shared->mutex);
    shared->release_from(next_);
    --shared->receivers;
  }

  // Waits for the next value, a lag report or the close. Stopped when `stop` fires first.
  RecvResult<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(shared_->mutex);
    auto result = take_locked();
    if (result.status != RecvStatus::Empty) return result;
    BlockingScope blocking;
    shared_->ready.wait(lock, stop, [&] { return next_ < shared_->tail || shared_->senders == 0; });
    result = take_locked();
    if (result.status == RecvStatus::Empty) result.status = RecvStatus::Stopped;
    return result;
  }

  // The next value, a lag report or the close if one is there now; Empty otherwise.
  RecvResult<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return take_locked();
  }

  // Another receiver of the same channel that gets values sent from now on.
  BroadcastReceiver resubscribe() const { return BroadcastReceiver(shared_); }
  bool valid() const { return shared_ != nullptr; }

 private:
  RecvResult<T> take_locked() {
    RecvResult<T> result;
    auto& shared = *shared_;
    if (next_ < shared.tail) {
      auto oldest = shared.oldest_kept();
      if (next_ < oldest) {
        result.status = RecvStatus::Lagged;
        result.lagged = oldest - next_;
        next_ = oldest;
        return result;
      }
      auto& slot = shared.slot(next_);
      result.status = RecvStatus::Value;
      if (--slot.unread == 0) {
        result.value = std::move(slot.value);
        slot.value.reset();
      } else {
        result.value = *slot.value;
      }
      ++next_;
      return result;
    }
    result.status = shared.senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
    return result;
  }

  std::shared_ptr<detail::BroadcastShared<T>> shared_;
  std::uint64_t next_ = 0;
};

// A channel with `capacity` slots (at least 1), its first sender and its first receiver.
template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity) {
  auto shared = std::make_shared<detail::BroadcastShared<T>>(capacity);
  BroadcastSender<T> sender(shared);
  BroadcastReceiver<T> receiver(shared);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace tidewell::runtime
