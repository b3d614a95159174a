/*
 * Orders local changes against open fetches with one counter. A fetch takes the counter's value as
 * its mark and a noted change takes the next value, so a change came after the fetch began exactly
 * when its number is greater than the mark. Writing's methods do not lock, because its constructor
 * already holds mutex_, while Fetch and Acting lock it themselves on construction and destruction.
 * A thread that holds a Writing must therefore not create or destroy either of them, as the mutex
 * is not recursive.
 */
#include "service/local_changes.h"

#include <optional>

namespace tidewell::service {

namespace {

// The key of a message's identity within its account; none for a message without one.
std::optional<std::string> header_key(const Message& message) {
  const std::string* identity = message_identity(message);
  if (identity == nullptr) return std::nullopt;
  std::string key = message.account_id;
  key.push_back('\0');
  key += *identity;
  return key;
}

bool later_than(const std::unordered_map<std::string, std::uint64_t>& changed, const std::string& key,
                std::uint64_t mark) {
  auto it = changed.find(key);
  return it != changed.end() && it->second > mark;
}

}  // namespace

void LocalChanges::Writing::note(const Message& message) {
  if (changes_.open_fetches_.empty()) return;
  // Incremented before use: with the counter at 5, a fetch opens with mark 5 and the next change
  // gets 6, which is greater than 5 and so counts as later.
  const std::uint64_t change = ++changes_.last_change_;
  changes_.changed_[message.id] = change;
  if (auto key = header_key(message)) changes_.changed_headers_[*key] = change;
}

bool LocalChanges::Writing::changed_since(const Message& message, std::uint64_t mark) const {
  if (later_than(changes_.changed_, message.id, mark)) return true;
  auto key = header_key(message);
  return key && later_than(changes_.changed_headers_, *key, mark);
}

bool LocalChanges::Writing::acted_on(const Message& message) const {
  if (changes_.acting_.contains(message.id)) return true;
  auto key = header_key(message);
  return key && changes_.acting_.contains(*key);
}

LocalChanges::Acting::Acting(LocalChanges& changes, std::span<const Message> messages) : changes_(changes) {
  for (const Message& m : messages) {
    keys_.push_back(m.id);
    // Marked apart from the ids: a Message-ID key begins with the account id and a NUL byte.
    if (auto key = header_key(m)) keys_.push_back(std::move(*key));
  }
  std::lock_guard lock(changes_.mutex_);
  for (const std::string& key : keys_) changes_.acting_.insert(key);
}

LocalChanges::Acting::~Acting() {
  std::lock_guard lock(changes_.mutex_);
  // Erases one entry through its iterator; erasing by key would also drop the marks of another
  // action under way on the same message.
  for (const std::string& key : keys_) changes_.acting_.erase(changes_.acting_.find(key));
}

LocalChanges::Fetch::Fetch(LocalChanges& changes) : changes_(changes) {
  std::lock_guard lock(changes_.mutex_);
  mark_ = changes_.last_change_;
  changes_.open_fetches_.insert(mark_);
}

LocalChanges::Fetch::~Fetch() {
  std::lock_guard lock(changes_.mutex_);
  // Fetches opened with no change between them share a mark, so only one entry may go.
  changes_.open_fetches_.erase(changes_.open_fetches_.find(mark_));
  if (changes_.open_fetches_.empty()) {
    changes_.changed_.clear();
    changes_.changed_headers_.clear();
    return;
  }
  // Only changes after the oldest open fetch's mark can still matter.
  const std::uint64_t oldest = *changes_.open_fetches_.begin();
  // With marks 5 and 8 open, entries numbered up to 5 go and 6 stays, since the fetch of mark 5
  // must still see it.
  std::erase_if(changes_.changed_, [&](const auto& entry) { return entry.second <= oldest; });
  std::erase_if(changes_.changed_headers_, [&](const auto& entry) { return entry.second <= oldest; });
}

std::unique_lock<std::mutex> LocalChanges::hold_account_sync(std::string_view account_id) {
  std::shared_ptr<std::mutex> account_lock;
  {
    // Released before the wait for the account's own mutex, so a long sync of one account does not
    // hold up the others.
    std::lock_guard lock(sync_locks_mutex_);
    auto it = sync_locks_.find(account_id);
    if (it == sync_locks_.end()) it = sync_locks_.emplace(std::string(account_id), std::make_shared<std::mutex>()).first;
    account_lock = it->second;
  }
  // The map never drops an entry, so the mutex outlives the returned lock.
  return std::unique_lock<std::mutex>(*account_lock);
}

}  // namespace tidewell::service
