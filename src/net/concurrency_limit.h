#pragma once
// At most N requests of one kind on the wire at once: a service that counts the requests in
// flight per user (Graph: four per mailbox) refuses the fifth, so the client waits for a place
// instead. Shared by copies of the client that holds it.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tidewell::net {

class ConcurrencyLimit {
 public:
  explicit ConcurrencyLimit(std::size_t most) : free_(most == 0 ? 1 : most) {}
  ConcurrencyLimit(const ConcurrencyLimit&) = delete;
  ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

  // Holds one place from construction (waiting for it) to destruction.
  class Place {
   public:
    explicit Place(ConcurrencyLimit& limit) : limit_(limit) { limit_.take(); }
    ~Place() { limit_.give_back(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    ConcurrencyLimit& limit_;
  };

 private:
  void take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

}  // namespace tidewell::net
