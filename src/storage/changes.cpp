// Moving, deleting and flagging one stored message. The lookup of the message and the change
// run in one hold, so the change always acts on where the message really is.
#include <fmt/core.h>

#include "storage/store_internal.h"

namespace tidewell {
namespace storage_detail {
namespace {

Result<MessageLocation> require_message(Held& held, std::string_view message_id) {
  TW_TRY_ASSIGN(auto at, locate_message(held, message_id));
  if (!at) return fail(ErrorKind::Storage, std::string(sql::kNoRowsText));
  return std::move(*at);
}

}  // namespace

Result<void> delete_message_held(Held& held, std::string_view message_id) {
  TW_TRY_ASSIGN(auto at, require_message(held, message_id));
  if (auto ok = execute(held, "DELETE FROM messages WHERE id = ?1", message_id); !ok) return ok;
  held.counters.add_message(at.account_id, at.folder_id, at.unread, -1);
  // The conversation follows its newest remaining message, so it stays listed where it has mail.
  if (auto ok = recompute_thread(held, at.thread_id, at.account_id, std::nullopt); !ok) return ok;
  return recompute_counts(held, at.account_id, at.folder_id);
}

std::string has_identity_sql(int n) {
  return fmt::format("(message_id_header = ?{0} OR id IN (SELECT message_id FROM message_identities WHERE identity = "
                     "?{0}))",
                     n);
}

Result<Copies> remove_copies_held(Held& held, std::string_view account_id, std::string_view folder_id,
                                  const std::string* identity, std::string_view keep_id) {
  Copies copies;
  if (identity == nullptr) return copies;
  {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(
                                 "SELECT id, thread_id FROM messages WHERE +account_id = ?1 AND +folder_id = ?2 "
                                 "AND " + has_identity_sql(3) + " AND id <> ?4"));
    TW_TRY(stmt.bind_all(account_id, folder_id, *identity, keep_id));
    TW_TRY_ASSIGN(auto rows, sql::read_rows(stmt, [](const sql::Statement& row) -> Result<std::pair<std::string, std::string>> {
      TW_TRY_ASSIGN(auto id, row.text(0));
      TW_TRY_ASSIGN(auto thread_id, row.text(1));
      return std::pair{std::move(id), std::move(thread_id)};
    }));
    for (auto& [id, thread_id] : rows) {
      if (!copies.thread_id) copies.thread_id = std::move(thread_id);
      copies.ids.push_back(std::move(id));
    }
  }
  if (copies.thread_id) {
    TW_TRY_ASSIGN(auto filed, read_thread_row(held, *copies.thread_id));
    copies.filed = std::move(filed.row);
  }
  for (const auto& id : copies.ids) TW_TRY(delete_message_held(held, id));
  return copies;
}

Result<void> remove_kept_copies_held(Held& held, const Message& m, Copies& copies) {
  if (m.kept_copy || !m.message_id_header || m.message_id_header->empty()) return {};
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(
                               "SELECT id, thread_id FROM messages WHERE message_id_header = ?2 AND +account_id = ?1 "
                               "AND id <> ?3 AND id IN (SELECT message_id FROM kept_copies)"));
  TW_TRY(stmt.bind_all(m.account_id, *m.message_id_header, m.id));
  TW_TRY_ASSIGN(auto rows, sql::read_rows(stmt, [](const sql::Statement& row) -> Result<std::pair<std::string, std::string>> {
    TW_TRY_ASSIGN(auto id, row.text(0));
    TW_TRY_ASSIGN(auto thread_id, row.text(1));
    return std::pair{std::move(id), std::move(thread_id)};
  }));
  for (auto& [id, thread_id] : rows) {
    TW_TRY(delete_message_held(held, id));
    if (!copies.thread_id) copies.thread_id = std::move(thread_id);
    copies.ids.push_back(std::move(id));
  }
  return {};
}

}  // namespace storage_detail

using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

Result<std::vector<std::string>> MailStore::move_message_row(std::string_view message_id,
                                                             std::string_view new_folder_id) const {
  return run_hold(*this, "move_message_row", HoldKind::Write, [&](Held& held) -> Result<std::vector<std::string>> {
    TW_TRY_ASSIGN(auto at, storage_detail::require_message(held, message_id));
    // A sync may have stored the server's copy in the new folder before this write (the server
    // moved the message first): the message the user moved stays, once, in its conversation.
    std::optional<std::string> header;
    std::optional<std::string> content;
    {
      TW_TRY_ASSIGN(auto stmt, held.connection.cached(
                                   "SELECT message_id_header, (SELECT identity FROM message_identities WHERE "
                                   "message_id = messages.id) FROM messages WHERE id = ?1"));
      TW_TRY(stmt.bind_all(message_id));
      TW_TRY_ASSIGN(bool found, stmt.step());
      if (found) {
        sql::RowReader r(stmt);
        r.optional_text(header).optional_text(content);
        TW_TRY(r.status());
      }
    }
    TW_TRY_ASSIGN(auto copies, storage_detail::remove_copies_held(held, at.account_id, new_folder_id,
                                                                  message_identity(header, content), message_id));
    if (auto ok = storage_detail::execute(held, "UPDATE messages SET folder_id = ?1 WHERE id = ?2", new_folder_id,
                                          message_id);
        !ok) {
      return std::unexpected(ok.error());
    }
    held.counters.add_message(at.account_id, at.folder_id, at.unread, -1);
    held.counters.add_message(at.account_id, new_folder_id, at.unread, +1);
    // The conversation goes where the message went; what its row sums up stays as it was. Archiving
    // a conversation moves its messages one at a time, and a long one is not read back at each.
    TW_TRY_ASSIGN(auto before, storage_detail::read_thread_row(held, at.thread_id));
    if (before.row && before.row->message_count > 0) {
      storage_detail::ThreadRow next = *before.row;
      next.folder_id = std::string(new_folder_id);
      TW_TRY(storage_detail::write_thread_row(held, at.thread_id, at.account_id, next, before));
    } else {
      TW_TRY(storage_detail::recompute_thread(held, at.thread_id, at.account_id, new_folder_id));
    }
    TW_TRY(storage_detail::recompute_counts(held, at.account_id, at.folder_id));
    TW_TRY(storage_detail::recompute_counts(held, at.account_id, new_folder_id));
    return std::move(copies.ids);
  });
}

Result<void> MailStore::delete_message_row(std::string_view message_id) const {
  return run_hold(*this, "delete_message_row", HoldKind::Write,
                  [&](Held& held) { return storage_detail::delete_message_held(held, message_id); });
}

Result<std::vector<StoredMessageRef>> MailStore::folder_message_refs(std::string_view folder_id) const {
  return run_hold(*this, "folder_message_refs", HoldKind::Read, [&](Held& held) -> Result<std::vector<StoredMessageRef>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(
                                 "SELECT id, message_id_header, received_at, (SELECT uid_validity FROM "
                                 "message_uid_validity WHERE message_id = messages.id), EXISTS (SELECT 1 FROM "
                                 "kept_copies WHERE message_id = messages.id), (SELECT identity FROM message_identities WHERE "
                                 "message_id = messages.id) FROM messages WHERE folder_id = ?1"));
    TW_TRY(stmt.bind_all(folder_id));
    return sql::read_rows(stmt, [](const sql::Statement& row) -> Result<StoredMessageRef> {
      StoredMessageRef ref;
      std::string received;
      sql::RowReader r(row);
      r.text(ref.id).optional_text(ref.message_id_header).text(received);
      TW_TRY(r.status());
      ref.received_at = parse_rfc3339(received);
      if (auto validity = row.count(3)) ref.uid_validity = *validity;
      if (auto kept = row.count(4)) ref.kept_copy = *kept == 1;
      sql::RowReader identity(row, 5);
      identity.optional_text(ref.content_identity);
      TW_TRY(identity.status());
      return ref;
    });
  });
}

Result<std::vector<std::string>> MailStore::delete_message_rows(std::span<const std::string> message_ids) const {
  return run_hold(*this, "delete_message_rows", HoldKind::Write, [&](Held& held) -> Result<std::vector<std::string>> {
    std::vector<std::string> deleted;
    for (const std::string& id : message_ids) {
      TW_TRY_ASSIGN(auto at, storage_detail::locate_message(held, id));
      if (!at) continue;
      TW_TRY(storage_detail::delete_message_held(held, id));
      deleted.push_back(id);
    }
    return deleted;
  });
}

Result<void> MailStore::set_message_flag(std::string_view message_id, std::optional<bool> is_read,
                                         std::optional<bool> is_flagged) const {
  return run_hold(*this, "set_message_flag", HoldKind::Write, [&](Held& held) -> Result<void> {
    TW_TRY_ASSIGN(auto at, storage_detail::require_message(held, message_id));
    if (is_read) {
      if (auto ok = storage_detail::execute(held, "UPDATE messages SET is_read = ?1 WHERE id = ?2", *is_read, message_id);
          !ok) {
        return ok;
      }
      held.counters.change_unread(at.account_id, at.folder_id, at.unread, !*is_read);
    }
    if (is_flagged) {
      if (auto ok = storage_detail::execute(held, "UPDATE messages SET is_flagged = ?1 WHERE id = ?2", *is_flagged,
                                            message_id);
          !ok) {
        return ok;
      }
    }
    // A change of marks moves no message: the conversation stays where it is filed, also when
    // the marked message lies elsewhere (a reply kept in Sent). Only a row that does not read
    // back takes the message's folder.
    TW_TRY_ASSIGN(auto filed, storage_detail::read_thread_row(held, at.thread_id));
    const std::string& folder = filed.row ? filed.row->folder_id : at.folder_id;
    if ((is_read || is_flagged) && at.marks_clean) {
      // Marking a conversation marks its messages one at a time: each mark changes the row as it
      // stands, so that marking a conversation of thousands does not read it back thousands of times.
      TW_TRY(storage_detail::change_marks_in_thread(held, at.thread_id, at.account_id, filed, folder, at.unread,
                                                    is_read ? !*is_read : at.unread, at.flagged,
                                                    is_flagged ? *is_flagged : at.flagged));
    } else if (auto ok = storage_detail::recompute_thread(held, at.thread_id, at.account_id, folder); !ok) {
      return ok;
    }
    return storage_detail::recompute_counts(held, at.account_id, at.folder_id);
  });
}

}  // namespace tidewell
