#pragma once
// What this program changed in the store while a sync was fetching, and one lock per account so
// that two syncs of one account never run at once.
//
// A sync fetches a page of messages and stores it a moment later. A message the user read,
// flagged, moved or deleted in between would be put back as the page had it (until the next
// sync), so the page's copy of such a message is left out of that run. Every local change is
// written under the same lock a page is stored under: a change lands either before a page's
// check or after its write, never between them.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/content.h"

namespace tidewell::service {

class LocalChanges {
 public:
  // The store writes of one local change or one page, with the bookkeeping they need. Holds the
  // lock while it lives.
  class Writing {
   public:
    explicit Writing(LocalChanges& changes) : changes_(changes), lock_(changes.mutex_) {}
    // Remembers that the message was changed here now (only while some fetch is open: a fetch
    // that starts later sees the server after the change), by its id and by its Message-ID in
    // its account: a page may name the same message by another id (an IMAP server numbers a
    // message anew when it comes back to a folder, and the store keeps the old id until the
    // next run).
    void note(const Message& message);
    // Whether the message, by id or by Message-ID in its account, was changed here after the
    // fetch of that mark began.
    bool changed_since(const Message& message, std::uint64_t mark) const;
    // Whether a user action on the message (by id or by Message-ID in its account) is under way.
    bool acted_on(const Message& message) const;

   private:
    LocalChanges& changes_;
    std::unique_lock<std::mutex> lock_;
  };

  // An open fetch: its mark, until it is destroyed.
  class Fetch {
   public:
    explicit Fetch(LocalChanges& changes);
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;
    std::uint64_t mark() const { return mark_; }

   private:
    LocalChanges& changes_;
    std::uint64_t mark_;
  };

  // The messages of one user action, from before it asks the server until its store writes are
  // done: a sync never takes them for gone in the meantime.
  class Acting {
   public:
    Acting(LocalChanges& changes, std::span<const Message> messages);
    ~Acting();
    Acting(const Acting&) = delete;
    Acting& operator=(const Acting&) = delete;

   private:
    LocalChanges& changes_;
    std::vector<std::string> keys_;
  };

  // Held for a whole sync run of the account; a second run of the same account waits for it.
  std::unique_lock<std::mutex> hold_account_sync(std::string_view account_id);

 private:
  std::mutex mutex_;
  std::uint64_t last_change_ = 0;
  std::unordered_map<std::string, std::uint64_t> changed_;  // message id -> its last change
  // account id, a NUL byte, Message-ID -> its last change
  std::unordered_map<std::string, std::uint64_t> changed_headers_;
  std::multiset<std::uint64_t> open_fetches_;
  // Message ids and Message-ID keys of the actions under way.
  std::multiset<std::string, std::less<>> acting_;

  std::mutex sync_locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> sync_locks_;
};

}  // namespace tidewell::service
