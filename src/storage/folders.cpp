// The folders table.
#include <algorithm>

#include "storage/store_internal.h"

namespace tidewell {
namespace {

using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

// The column order is a contract with folder_from_row, which reads by position, so a column added
// here must be added there at the same place. The trailing space lets callers append a WHERE or
// ORDER BY clause directly.
constexpr std::string_view kFolderColumns =
    "SELECT id, account_id, name, folder_type, total_count, unread_count, sync_cursor FROM folders ";

// A conflict on id updates the row in place. account_id is not among the updated columns, so an
// existing folder stays with the account it was first stored under, whatever the caller passes.
constexpr std::string_view kUpsertFolder =
    "INSERT INTO folders (id, account_id, name, folder_type, total_count, unread_count, sync_cursor) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, folder_type = excluded.folder_type, "
    "total_count = excluded.total_count, unread_count = excluded.unread_count, "
    "sync_cursor = excluded.sync_cursor";

// The counts are left to recompute_counts.
constexpr std::string_view kUpsertListedFolder =
    "INSERT INTO folders (id, account_id, name, folder_type, total_count, unread_count, sync_cursor) "
    "VALUES (?1, ?2, ?3, ?4, 0, 0, ?5) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, folder_type = excluded.folder_type, "
    "sync_cursor = excluded.sync_cursor";

// Reads the columns in the order of kFolderColumns. The reader's status is checked once, after the
// last column and before the type's name is converted, so a bad column returns an error instead of
// a half-filled folder.
Result<Folder> folder_from_row(const sql::Statement& row) {
  Folder folder;
  std::string type;
  sql::RowReader r(row);
  r.text(folder.id).text(folder.account_id).text(folder.name).text(type);
  r.count(folder.total_count).count(folder.unread_count).optional_text(folder.sync_cursor);
  TW_TRY(r.status());
  folder.folder_type = folder_type_from_name(type);
  return folder;
}

// The arguments are bound in order to ?1, ?2 and so on. The statement is cached by its SQL text,
// so values belong in the arguments and never in the text.
template <typename... Args>
Result<std::vector<Folder>> read_folders(Held& held, const std::string& sql, const Args&... args) {
  TW_TRY_ASSIGN(auto stmt, held.connection.cached(sql));
  TW_TRY(stmt.bind_all(args...));
  return sql::read_rows(stmt, &folder_from_row);
}

// With no account, folders come grouped by account and then by name. It works on a hold the caller
// already has, which lets prune_folder use it within its own write hold.
Result<std::vector<Folder>> list_folders_held(Held& held, std::optional<std::string_view> account_id) {
  if (account_id) {
    return read_folders(held, std::string(kFolderColumns) + "WHERE account_id = ?1 ORDER BY name ASC", *account_id);
  }
  return read_folders(held, std::string(kFolderColumns) + "ORDER BY account_id, name ASC");
}

}  // namespace

namespace storage_detail {
// Takes the hold as an argument because the store's lock is not re-entrant: code already inside a
// hold calls this instead of get_folder. An unknown id is an empty optional, not an error.
Result<std::optional<Folder>> get_folder_held(Held& held, std::string_view id) {
  TW_TRY_ASSIGN(auto folders, read_folders(held, std::string(kFolderColumns) + "WHERE id = ?1", id));
  if (folders.empty()) return std::optional<Folder>{};
  return std::optional<Folder>(std::move(folders.front()));
}
}  // namespace storage_detail

Result<std::vector<Folder>> MailStore::list_folders(std::optional<std::string_view> account_id) const {
  return run_hold(*this, "list_folders", HoldKind::Read,
                  [&](Held& held) { return list_folders_held(held, account_id); });
}

Result<std::optional<Folder>> MailStore::get_folder(std::string_view id) const {
  return run_hold(*this, "get_folder", HoldKind::Read,
                  [&](Held& held) { return storage_detail::get_folder_held(held, id); });
}

// Writes the counts exactly as the caller gives them, overwriting the stored ones;
// save_listed_folder is the variant that derives them.
Result<void> MailStore::upsert_folder(const Folder& folder) const {
  return run_hold(*this, "upsert_folder", HoldKind::Write, [&](Held& held) -> Result<void> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(kUpsertFolder));
    if (auto ok = stmt.bind_all(folder.id, folder.account_id, folder.name, to_text(folder.folder_type),
                                 folder.total_count, folder.unread_count, folder.sync_cursor);
        !ok) {
      return ok;
    }
    return stmt.run();
  });
}

Result<void> MailStore::save_listed_folder(const Folder& folder) const {
  return run_hold(*this, "save_listed_folder", HoldKind::Write, [&](Held& held) -> Result<void> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(kUpsertListedFolder));
    TW_TRY(stmt.bind_all(folder.id, folder.account_id, folder.name, to_text(folder.folder_type), folder.sync_cursor));
    TW_TRY(stmt.run());
    // Runs in the same hold as the upsert, so a new row's initial zero counts are replaced before
    // the transaction ends. If this fails, the error becomes the result of the whole operation.
    return storage_detail::recompute_counts(held, folder.account_id, folder.id);
  });
}

// Removes the account's folders that are missing from listed_ids, unless they still hold messages.
// With A, B and C stored, only A listed and a message in B, just C is deleted. An empty list
// therefore removes every folder of the account that has no messages.
Result<void> MailStore::prune_folder(std::string_view account_id, const std::vector<std::string>& listed_ids) const {
  return run_hold(*this, "prune_folder", HoldKind::Write, [&](Held& held) -> Result<void> {
    auto folders = list_folders_held(held, account_id);
    if (!folders) return std::unexpected(folders.error());
    for (const auto& folder : *folders) {
      if (std::find(listed_ids.begin(), listed_ids.end(), folder.id) != listed_ids.end()) continue;
      // The emptiness test is part of the DELETE, so a folder with messages is kept without an
      // error and the loop goes on. ?1 appears twice but is bound once.
      auto stmt = held.connection.cached(
          "DELETE FROM folders WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM messages WHERE folder_id = ?1)");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto ok = stmt->bind_all(folder.id); !ok) return ok;
      if (auto ok = stmt->run(); !ok) return ok;
    }
    return {};
  });
}

}  // namespace tidewell
