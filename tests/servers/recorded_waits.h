#pragma once
// The waits a client's retry policy asks for, recorded instead of slept: a test of a service that
// says "wait two seconds" stays fast and can check the wait.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace tidewell::peers {

class RecordedWaits {
 public:
  // For net::RetryPolicy::wait; the recorder must outlive the client it is given to.
  std::function<void(std::chrono::milliseconds)> recorder() {
    return [this](std::chrono::milliseconds wait) {
      std::lock_guard lock(mutex_);
      waits_.push_back(wait);
    };
  }
  std::vector<std::chrono::milliseconds> all() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace tidewell::peers
