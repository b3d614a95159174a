#pragma once
// What the store's operation files share: the guarded connection, the hold that every
// operation runs in, the message counters and the steps that run inside another hold.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "storage/checkpointer.h"
#include "storage/counters.h"
#include "storage/sqlite.h"
#include "storage/store.h"
#include "util/log.h"

namespace tidewell::storage_detail {

inline constexpr std::string_view kLogTarget = "tidewell_core::storage";

struct StoreState {
  explicit StoreState(sql::Connection c) : connection(std::move(c)) {}

  std::mutex mutex;
  // The thread inside a hold, so that re-entry is refused instead of deadlocking.
  std::atomic<std::thread::id> owner{};
  // Everything below is guarded by `mutex`.
  bool broken = false;
  sql::Connection connection;
  MessageCounters counters;
  std::int64_t data_version = 0;
  // Declared after the connection so that it stops before the connection closes.
  std::unique_ptr<Checkpointer> checkpointer;
};

// What a hold hands to the operation's body: the connection and the counters, both owned by
// this hold until it ends.
struct Held {
  sql::Connection& connection;
  MessageCounters& counters;
};

enum class HoldKind { Read, Write };

struct StoreAccess {
  static StoreState& state(const MailStore& store) { return *store.state_; }
  static MailStore make(std::shared_ptr<StoreState> state) { return MailStore(std::move(state)); }
};

// Steps shared by the holds (hold.cpp).
[[nodiscard]] Result<sql::Transaction> begin_hold(StoreState& state, std::string_view name, HoldKind kind);
[[nodiscard]] Result<void> end_hold(StoreState& state, sql::Transaction& tx, bool body_succeeded);
MailError abnormal_stop(StoreState& state, std::string_view name, std::string_view what);
MailError lock_refusal(StoreState& state);
MailError reentry_refusal();

// Runs `body(Held&) -> Result<T>` under the store mutex inside one transaction: committed when
// the body succeeds, rolled back when it fails. Anything thrown inside marks the store broken.
template <typename Body>
auto run_hold(const MailStore& store, std::string_view name, HoldKind kind, Body&& body)
    -> std::invoke_result_t<Body, Held&> {
  using R = std::invoke_result_t<Body, Held&>;
  StoreState& state = StoreAccess::state(store);
  if (state.owner.load() == std::this_thread::get_id()) return std::unexpected(reentry_refusal());
  std::unique_lock lock(state.mutex);
  if (state.broken) return std::unexpected(lock_refusal(state));
  state.owner.store(std::this_thread::get_id());
  struct OwnerReset {
    StoreState& s;
    ~OwnerReset() { s.owner.store(std::thread::id{}); }
  } owner_reset{state};
  try {
    TW_TRY_ASSIGN(auto tx, begin_hold(state, name, kind));
    Held held{state.connection, state.counters};
    R result = body(held);
    TW_TRY(end_hold(state, tx, result.has_value()));
    return result;
  } catch (const std::exception& e) {
    return std::unexpected(abnormal_stop(state, name, e.what()));
  } catch (...) {
    return std::unexpected(abnormal_stop(state, name, "unknown exception"));
  }
}

// Prepares (from the cache), binds ?1..?n and runs one statement that returns no rows.
template <typename... Args>
[[nodiscard]] Result<void> execute(Held& held, std::string_view sql, const Args&... args) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(sql));
  if (auto ok = stmt.bind_all(args...); !ok) return ok;
  return stmt.run();
}

// Steps that run inside the caller's hold (summaries.cpp).
// Rebuilds the conversation's summary from its messages. Without a folder the conversation
// takes the folder of its newest message other than a kept copy (of its newest kept copy when it
// holds nothing else). A conversation with no message left is deleted.
[[nodiscard]] Result<void> recompute_thread(Held& held, std::string_view thread_id, std::string_view account_id,
                              std::optional<std::string_view> folder_id);

// A conversation row's summary columns, as they are written.
struct ThreadRow {
  std::string folder_id;
  std::string subject;
  std::string snippet;
  std::string last_message_at;
  std::uint32_t message_count = 0;
  std::uint32_t unread_count = 0;
  bool has_attachments = false;
  bool is_flagged = false;
  std::string participants_json;
  std::string latest_from_json;
  bool operator==(const ThreadRow&) const = default;
};
// A conversation row as found: none, or one whose columns do not read back as this store
// writes them (row empty), or a readable one.
struct StoredThread {
  bool exists = false;
  std::optional<ThreadRow> row;
};
[[nodiscard]] Result<StoredThread> read_thread_row(Held& held, std::string_view thread_id);
// Writes the conversation's row unless it already holds `next`, leaving the columns of its
// indexes alone when they keep their values. `before` is the row as read in this hold.
[[nodiscard]] Result<void> write_thread_row(Held& held, std::string_view thread_id, std::string_view account_id,
                                            const ThreadRow& next, const StoredThread& before);
// The summary of a conversation that holds `m` alone (filed in `folder_id`); nullopt when
// only a recount can tell (the message's time does not read back).
std::optional<ThreadRow> lone_message_summary(const Message& m, std::string_view folder_id);
// Brings the conversation up to date once `m`, a message new to the store, has been written
// into it. `before` is the conversation's row read before that. When `m` is newer than every
// message already in the conversation the row gets `m` added to it, which is what a recount
// would give; any other case is recounted with recompute_thread.
[[nodiscard]] Result<void> add_new_message_to_thread(Held& held, std::string_view thread_id, const StoredThread& before,
                                                     const Message& m, std::string_view folder_id);
// Brings the conversation up to date once one of its stored messages, left where it lies, has
// had its read or flag marks changed (from `was_*` to `now_*`). `before` is the conversation's
// row read before that. A readable row is changed in place, which is what a recount would give
// without reading every message of the conversation; a row that does not read back is recounted,
// filed in `folder_id`.
[[nodiscard]] Result<void> change_marks_in_thread(Held& held, std::string_view thread_id, std::string_view account_id,
                                                  const StoredThread& before, std::string_view folder_id,
                                                  bool was_unread, bool now_unread, bool was_flagged,
                                                  bool now_flagged);
// Writes the folder's message and unread counts and the account's unread count.
[[nodiscard]] Result<void> recompute_counts(Held& held, std::string_view account_id, std::string_view folder_id);

// Where a stored message lies, and whether it counts as unread (is_read = 0).
struct MessageLocation {
  std::string thread_id;
  std::string account_id;
  std::string folder_id;
  bool unread = false;
  bool flagged = false;
  bool marks_clean = false;  // is_read and is_flagged hold 0 or 1, as this store writes them
};
[[nodiscard]] Result<std::optional<MessageLocation>> locate_message(Held& held, std::string_view message_id);
// Deletes one message and brings its conversation and counters up to date (changes.cpp).
[[nodiscard]] Result<void> delete_message_held(Held& held, std::string_view message_id);
// The copies of a message in a folder: the account's other messages there of its identity
// (message_identity). None for a message without one.
struct Copies {
  std::vector<std::string> ids;
  std::optional<std::string> thread_id;  // the conversation the first of them was in
  std::optional<ThreadRow> filed;         // that conversation's row before they left
};
// Deletes the copies (each as delete_message_held does) but the message of `keep_id` (changes.cpp).
[[nodiscard]] Result<Copies> remove_copies_held(Held& held, std::string_view account_id, std::string_view folder_id,
                                                const std::string* identity, std::string_view keep_id);
// A server's message stored anywhere in the account is the message its kept copy stands for,
// wherever that copy lies (another client may have moved the server's copy out of Sent before a
// sync listed it there): the kept copies of its Message-ID are deleted and added to `copies`,
// whose conversation the message joins.
[[nodiscard]] Result<void> remove_kept_copies_held(Held& held, const Message& m, Copies& copies);
// The SQL condition that a row of `messages` has the identity bound as ?{n}: its Message-ID, or
// the content identity recorded for it.
std::string has_identity_sql(int n);
// assign_thread's search, inside a hold (storing.cpp).
[[nodiscard]] Result<std::string> assign_thread_held(Held& held, const Message& message);
// get_folder inside a hold (folders.cpp).
[[nodiscard]] Result<std::optional<Folder>> get_folder_held(Held& held, std::string_view id);

}  // namespace tidewell::storage_detail
