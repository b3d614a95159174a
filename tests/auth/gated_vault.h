#pragma once
// A credential store that answers only once the test opens its gate, as a locked keyring or a
// slow Secret Service does: every call waits at the gate (at most kGateLimit, so that code that
// waits on it still ends) and is noted with the thread it came from. Entries live in memory.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_vault.h"

namespace tidewell::testing {

class GatedVault final : public CredentialVault {
 public:
  static constexpr std::chrono::seconds kGateLimit{3};

  // Lets every waiting and later call through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // The threads of the calls made so far, in order.
  std::vector<std::thread::id> callers() const {
    std::lock_guard lock(mutex_);
    return callers_;
  }
  // Sets an entry without passing the gate (the state the keyring had before the program started).
  void preset(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::string(value);
  }
  bool holds(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(std::string(key));
  }

  VaultResult<void> prepare(std::string_view, std::string_view) override { return {}; }
  VaultResult<void> write(std::string_view, std::string_view key, std::string_view value) override {
    std::unique_lock lock = pass();
    values_[std::string(key)] = std::string(value);
    return {};
  }
  VaultResult<std::string> read(std::string_view, std::string_view key) override {
    std::unique_lock lock = pass();
    auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::unexpected(VaultError{VaultError::Kind::NoEntry, "no entry"});
    return found->second;
  }
  VaultResult<void> erase(std::string_view, std::string_view key) override {
    std::unique_lock lock = pass();
    values_.erase(std::string(key));
    return {};
  }

 private:
  std::unique_lock<std::mutex> pass() {
    std::unique_lock lock(mutex_);
    callers_.push_back(std::this_thread::get_id());
    opened_.wait_for(lock, kGateLimit, [this] { return open_; });
    return lock;
  }

  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::thread::id> callers_;
  std::map<std::string, std::string> values_;
};

}  // namespace tidewell::testing
