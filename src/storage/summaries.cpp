// Conversation summaries and the folder and account counters. After every change both are
// written as the messages make them, so the lists always agree with the rows. A summary is
// rebuilt from its conversation's messages, except that a new message later than all of them
// is added to the stored row, which gives the same row without reading the conversation; a
// count comes from MessageCounters when known and from COUNT(*) otherwise.
#include <algorithm>
#include <limits>

#include "records/json.h"
#include "storage/store_internal.h"

namespace tidewell::storage_detail {
namespace {

constexpr std::string_view kThreadMessages =
    "SELECT id, from_json, subject, snippet, received_at, is_read, is_flagged, has_attachments, folder_id "
    "FROM messages WHERE thread_id = ?1 ORDER BY received_at ASC";

// The same with whether each message is a kept copy, for a recompute that files the
// conversation by its messages.
constexpr std::string_view kThreadMessagesToFile =
    "SELECT id, from_json, subject, snippet, received_at, is_read, is_flagged, has_attachments, folder_id, "
    "EXISTS (SELECT 1 FROM kept_copies WHERE message_id = messages.id) "
    "FROM messages WHERE thread_id = ?1 ORDER BY received_at ASC";

constexpr std::string_view kThreadRow =
    "SELECT folder_id, subject, snippet, last_message_at, message_count, unread_count, has_attachments, "
    "is_flagged, participants_json, latest_from_json FROM threads WHERE id = ?1";

constexpr std::string_view kAnyFlaggedMessage =
    "SELECT 1 FROM messages WHERE thread_id = ?1 AND is_flagged = 1 LIMIT 1";

// The columns that no index holds.
constexpr std::string_view kUpdateThreadCounts =
    "UPDATE threads SET subject = ?2, snippet = ?3, message_count = ?4, unread_count = ?5, has_attachments = ?6, "
    "participants_json = ?7, latest_from_json = ?8 WHERE id = ?1";

constexpr std::string_view kUpsertThread =
    "INSERT INTO threads (id, account_id, folder_id, subject, snippet, last_message_at, message_count, "
    "unread_count, has_attachments, is_flagged, participants_json, latest_from_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
    "ON CONFLICT(id) DO UPDATE SET folder_id = excluded.folder_id, subject = excluded.subject, "
    "snippet = excluded.snippet, last_message_at = excluded.last_message_at, "
    "message_count = excluded.message_count, unread_count = excluded.unread_count, "
    "has_attachments = excluded.has_attachments, is_flagged = excluded.is_flagged, "
    "participants_json = excluded.participants_json, latest_from_json = excluded.latest_from_json";

struct Summary {
  std::uint32_t count = 0;
  std::uint32_t unread = 0;
  bool flagged = false;
  bool attachments = false;
  std::string subject;
  std::string snippet;
  Timestamp last_message_at = now_utc();
  std::vector<Recipient> participants;
  Recipient latest_from = default_sender();
  // Where the newest message lies, and where the newest of the server's messages (not a kept
  // copy) lies: the user's copy of a reply takes no conversation out of its server's folder.
  std::string newest_folder;
  std::optional<std::string> newest_server_folder;
};

// Adds one message row (oldest first) to the summary.
Result<void> add_row(const sql::Statement& row, bool want_folder, Summary& s) {
  std::string id, from, subject, snippet, received;
  std::int32_t is_read = 0, is_flagged = 0, has_attachments = 0;
  sql::RowReader r(row);
  r.text(id).text(from).text(subject).text(snippet).text(received);
  r.into(is_read, &sql::Statement::int32).into(is_flagged, &sql::Statement::int32);
  r.into(has_attachments, &sql::Statement::int32);
  std::int32_t kept = 0;
  if (want_folder) r.text(s.newest_folder).into(kept, &sql::Statement::int32);
  if (auto ok = r.status(); !ok) return ok;
  if (want_folder && kept != 1) s.newest_server_folder = s.newest_folder;

  ++s.count;
  if (is_read != 1) ++s.unread;
  if (is_flagged == 1) s.flagged = true;
  if (has_attachments == 1) s.attachments = true;
  s.snippet = std::move(snippet);
  if (s.subject.empty()) s.subject = std::move(subject);
  if (auto at = parse_rfc3339(received)) s.last_message_at = *at;
  if (auto sender = recipient_from_json(from)) {
    bool known = false;
    for (const auto& p : s.participants) known = known || p.email == sender->email;
    if (!known) s.participants.push_back(*sender);
    s.latest_from = std::move(*sender);
  }
  return {};
}

Result<std::int64_t> count_rows(Held& held, std::string_view sql, std::string_view id) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(sql));
  TW_TRY_ASSIGN(auto value, sql::query_single_value(stmt, [](const sql::Statement& row) { return row.int64(0); }, id));
  if (!value) return fail(ErrorKind::Storage, std::string(sql::kNoRowsText));
  return *value;
}

Result<std::uint32_t> as_count(std::int64_t value) {
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return fail(ErrorKind::Storage, "message count " + std::to_string(value) + " is out of range");
  }
  return static_cast<std::uint32_t>(value);
}

Result<FolderCounts> folder_counts(Held& held, std::string_view folder_id) {
  if (auto known = held.counters.folder(folder_id)) return *known;
  TW_TRY_ASSIGN(auto total, count_rows(held, "SELECT COUNT(*) FROM messages WHERE folder_id = ?1", folder_id));
  // The "+" keeps SQLite on the folder's index: on the read-state index it would visit every
  // unread message of every folder to count this one's.
  TW_TRY_ASSIGN(auto unread, count_rows(held, "SELECT COUNT(*) FROM messages WHERE folder_id = ?1 AND +is_read = 0", folder_id));
  FolderCounts counts{total, unread};
  held.counters.set_folder(folder_id, counts);
  return counts;
}

Result<std::int64_t> account_unread(Held& held, std::string_view account_id) {
  if (auto known = held.counters.account_unread(account_id)) return *known;
  TW_TRY_ASSIGN(auto unread, count_rows(held, "SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND is_read = 0", account_id));
  held.counters.set_account_unread(account_id, unread);
  return unread;
}

}  // namespace

Result<StoredThread> read_thread_row(Held& held, std::string_view thread_id) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(kThreadRow));
  TW_TRY(stmt.bind_all(thread_id));
  TW_TRY_ASSIGN(auto found, stmt.step());
  StoredThread stored;
  if (!found) return stored;
  stored.exists = true;
  ThreadRow row;
  std::int32_t attachments = 0, flagged = 0;
  sql::RowReader r(stmt);
  r.text(row.folder_id).text(row.subject).text(row.snippet).text(row.last_message_at);
  r.count(row.message_count).count(row.unread_count);
  r.into(attachments, &sql::Statement::int32).into(flagged, &sql::Statement::int32);
  r.text(row.participants_json).text(row.latest_from_json);
  // Only what this store writes counts as readable, so that a damaged row is always rewritten.
  if (!r.status() || (attachments != 0 && attachments != 1) || (flagged != 0 && flagged != 1)) return stored;
  row.has_attachments = attachments == 1;
  row.is_flagged = flagged == 1;
  stored.row = std::move(row);
  return stored;
}

Result<void> write_thread_row(Held& held, std::string_view thread_id, std::string_view account_id,
                              const ThreadRow& next, const StoredThread& before) {
  if (before.row && *before.row == next) return {};
  // Every column an index holds keeps its value: only the row's own page changes.
  bool same_keys = before.row && before.row->folder_id == next.folder_id &&
                   before.row->last_message_at == next.last_message_at && before.row->is_flagged == next.is_flagged;
  if (same_keys) {
    return execute(held, kUpdateThreadCounts, thread_id, next.subject, next.snippet, next.message_count,
                   next.unread_count, next.has_attachments, next.participants_json, next.latest_from_json);
  }
  return execute(held, kUpsertThread, thread_id, account_id, next.folder_id, next.subject, next.snippet,
                 next.last_message_at, next.message_count, next.unread_count, next.has_attachments, next.is_flagged,
                 next.participants_json, next.latest_from_json);
}

Result<void> recompute_thread(Held& held, std::string_view thread_id, std::string_view account_id,
                              std::optional<std::string_view> folder_id) {
  Summary s;
  {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(folder_id ? kThreadMessages : kThreadMessagesToFile));
    if (auto ok = stmt.bind_all(thread_id); !ok) return ok;
    for (;;) {
      TW_TRY_ASSIGN(auto row, stmt.step());
      if (!row) break;
      if (auto ok = add_row(stmt, !folder_id.has_value(), s); !ok) return ok;
    }
  }
  if (s.count == 0) {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached("DELETE FROM threads WHERE id = ?1"));
    if (auto ok = stmt.bind_all(thread_id); !ok) return ok;
    return stmt.run();
  }
  ThreadRow next;
  next.folder_id = folder_id ? std::string(*folder_id) : s.newest_server_folder.value_or(s.newest_folder);
  next.subject = std::move(s.subject);
  next.snippet = std::move(s.snippet);
  next.last_message_at = timestamp_text(s.last_message_at);
  next.message_count = s.count;
  next.unread_count = s.unread;
  next.has_attachments = s.attachments;
  next.is_flagged = s.flagged;
  next.participants_json = recipients_to_json(s.participants);
  next.latest_from_json = recipient_to_json(s.latest_from);
  TW_TRY_ASSIGN(auto before, read_thread_row(held, thread_id));
  return write_thread_row(held, thread_id, account_id, next, before);
}

std::optional<ThreadRow> lone_message_summary(const Message& m, std::string_view folder_id) {
  // The message's columns as a recount would read them back.
  auto at = parse_rfc3339(timestamp_text(m.received_at));
  if (!at) return std::nullopt;
  auto sender = recipient_from_json(recipient_to_json(m.from));
  ThreadRow row;
  row.folder_id = std::string(folder_id);
  row.subject = m.subject;
  row.snippet = m.snippet;
  row.last_message_at = timestamp_text(*at);
  row.message_count = 1;
  row.unread_count = m.is_read ? 0 : 1;
  row.has_attachments = m.has_attachments;
  row.is_flagged = m.is_flagged;
  row.participants_json = recipients_to_json(sender ? std::vector<Recipient>{*sender} : std::vector<Recipient>{});
  row.latest_from_json = recipient_to_json(sender ? *sender : default_sender());
  return row;
}

Result<void> add_new_message_to_thread(Held& held, std::string_view thread_id, const StoredThread& before,
                                       const Message& m, std::string_view folder_id) {
  auto recount = [&] { return recompute_thread(held, thread_id, m.account_id, folder_id); };
  if (!before.row || before.row->message_count == 0) return recount();
  const ThreadRow& old = *before.row;
  // The row's time is the newest message's, written as every message's time is: a later text
  // sorts after every message already there, so `m` comes last in the recount's order. An equal
  // one leaves the order of the two to the recount.
  std::string received = timestamp_text(m.received_at);
  if (received <= old.last_message_at) return recount();
  auto at = parse_rfc3339(received);
  auto people = recipients_from_json(old.participants_json);
  auto latest = recipient_from_json(old.latest_from_json);
  if (!at || !people || !latest) return recount();
  if (old.message_count == std::numeric_limits<std::uint32_t>::max()) return recount();

  ThreadRow next = old;
  next.folder_id = std::string(folder_id);
  next.last_message_at = timestamp_text(*at);
  next.message_count += 1;
  if (!m.is_read) next.unread_count += 1;
  next.has_attachments = old.has_attachments || m.has_attachments;
  next.is_flagged = old.is_flagged || m.is_flagged;
  next.snippet = m.snippet;
  if (next.subject.empty()) next.subject = m.subject;
  if (auto sender = recipient_from_json(recipient_to_json(m.from))) {
    bool known = std::ranges::any_of(*people, [&](const Recipient& p) { return p.email == sender->email; });
    if (!known) people->push_back(*sender);
    *latest = std::move(*sender);
  }
  next.participants_json = recipients_to_json(*people);
  next.latest_from_json = recipient_to_json(*latest);
  return write_thread_row(held, thread_id, m.account_id, next, before);
}

Result<void> change_marks_in_thread(Held& held, std::string_view thread_id, std::string_view account_id,
                                   const StoredThread& before, std::string_view folder_id, bool was_unread,
                                   bool now_unread, bool was_flagged, bool now_flagged) {
  auto recount = [&] { return recompute_thread(held, thread_id, account_id, folder_id); };
  if (!before.row || before.row->message_count == 0) return recount();
  const ThreadRow& old = *before.row;
  ThreadRow next = old;
  if (was_unread != now_unread) {
    if (now_unread ? old.unread_count >= old.message_count : old.unread_count == 0) return recount();
    next.unread_count = now_unread ? old.unread_count + 1 : old.unread_count - 1;
  }
  if (was_flagged != now_flagged) {
    if (now_flagged) {
      next.is_flagged = true;
    } else if (old.is_flagged) {
      // Another flagged message keeps the conversation flagged; the message's own row says
      // unflagged already.
      TW_TRY_ASSIGN(auto stmt, held.connection.cached(kAnyFlaggedMessage));
      TW_TRY_ASSIGN(auto found, sql::query_single_value(
                                    stmt, [](const sql::Statement& row) { return row.int64(0); }, thread_id));
      next.is_flagged = found.has_value();
    }
  }
  return write_thread_row(held, thread_id, account_id, next, before);
}

Result<void> recompute_counts(Held& held, std::string_view account_id, std::string_view folder_id) {
  TW_TRY_ASSIGN(auto folder, folder_counts(held, folder_id));
  TW_TRY_ASSIGN(auto total, as_count(folder.total));
  TW_TRY_ASSIGN(auto unread, as_count(folder.unread));
  {
    auto stmt = held.connection.cached("UPDATE folders SET total_count = ?1, unread_count = ?2 WHERE id = ?3");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_all(total, unread, folder_id); !ok) return ok;
    if (auto ok = stmt->run(); !ok) return ok;
  }
  auto account = account_unread(held, account_id);
  if (!account) return std::unexpected(account.error());
  auto account_count = as_count(*account);
  if (!account_count) return std::unexpected(account_count.error());
  auto stmt = held.connection.cached("UPDATE accounts SET unread_count = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->bind_all(*account_count, account_id); !ok) return ok;
  return stmt->run();
}

Result<std::optional<MessageLocation>> locate_message(Held& held, std::string_view message_id) {
  auto stmt = held.connection.cached(
      "SELECT thread_id, account_id, folder_id, is_read = 0, is_flagged = 1, "
      "is_read IN (0, 1) AND is_flagged IN (0, 1) FROM messages WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  return sql::query_single_value(
      *stmt,
      [](const sql::Statement& row) -> Result<MessageLocation> {
        MessageLocation at;
        std::int32_t unread = 0, flagged = 0, clean = 0;
        sql::RowReader r(row);
        r.text(at.thread_id).text(at.account_id).text(at.folder_id).into(unread, &sql::Statement::int32);
        r.into(flagged, &sql::Statement::int32).into(clean, &sql::Statement::int32);
        TW_TRY(r.status());
        at.unread = unread == 1;
        at.flagged = flagged == 1;
        at.marks_clean = clean == 1;
        return at;
      },
      message_id);
}

}  // namespace tidewell::storage_detail
