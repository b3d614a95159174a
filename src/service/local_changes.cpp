#include "service/local_changes.h"

namespace tidewell::service {

void LocalChanges::Writing::note(std::string_view message_id) {
  if (changes_.open_fetches_.empty()) return;
  changes_.changed_[std::string(message_id)] = ++changes_.last_change_;
}

bool LocalChanges::Writing::changed_since(std::string_view message_id, std::uint64_t mark) const {
  auto it = changes_.changed_.find(std::string(message_id));
  return it != changes_.changed_.end() && it->second > mark;
}

LocalChanges::Fetch::Fetch(LocalChanges& changes) : changes_(changes) {
  std::lock_guard lock(changes_.mutex_);
  mark_ = changes_.last_change_;
  changes_.open_fetches_.insert(mark_);
}

LocalChanges::Fetch::~Fetch() {
  std::lock_guard lock(changes_.mutex_);
  changes_.open_fetches_.erase(changes_.open_fetches_.find(mark_));
  if (changes_.open_fetches_.empty()) {
    changes_.changed_.clear();
    return;
  }
  // Only changes after the oldest open fetch's mark can still matter.
  const std::uint64_t oldest = *changes_.open_fetches_.begin();
  std::erase_if(changes_.changed_, [&](const auto& entry) { return entry.second <= oldest; });
}

std::unique_lock<std::mutex> LocalChanges::hold_account_sync(std::string_view account_id) {
  std::shared_ptr<std::mutex> account_lock;
  {
    std::lock_guard lock(sync_locks_mutex_);
    auto it = sync_locks_.find(account_id);
    if (it == sync_locks_.end()) it = sync_locks_.emplace(std::string(account_id), std::make_shared<std::mutex>()).first;
    account_lock = it->second;
  }
  // The map never drops an entry, so the mutex outlives the returned lock.
  return std::unique_lock<std::mutex>(*account_lock);
}

}  // namespace tidewell::service
