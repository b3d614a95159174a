// The user's actions on kept copies of sent messages that wait for the server's own copy.
#include <string>

#include "storage/store_internal.h"

namespace tidewell {
namespace {

using storage_detail::execute;
using storage_detail::Held;
using storage_detail::HoldKind;
using storage_detail::run_hold;

// Each account and Message-ID pair has at most one row, so a later action replaces the earlier one
// instead of queueing behind it.
constexpr std::string_view kRecord =
    "INSERT INTO kept_copy_actions (account_id, message_id_header, folder_id, is_read, is_flagged) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(account_id, message_id_header) DO UPDATE SET "
    "folder_id = excluded.folder_id, is_read = excluded.is_read, is_flagged = excluded.is_flagged";
// Uses the same parameter numbers as kRecord, so one argument list serves both. When no action is
// recorded for the pair, it changes no row and still succeeds.
constexpr std::string_view kReplace =
    "UPDATE kept_copy_actions SET folder_id = ?3, is_read = ?4, is_flagged = ?5 "
    "WHERE account_id = ?1 AND message_id_header = ?2";
constexpr std::string_view kList =
    "SELECT account_id, message_id_header, folder_id, is_read, is_flagged FROM kept_copy_actions "
    "WHERE account_id = ?1 ORDER BY message_id_header";
// Matches every value, not just the key, so an action replaced since the caller read it survives.
// If the caller read is_read = 0 and 1 was recorded meanwhile, forgetting the old action deletes
// nothing. folder_id is compared with IS because it can be NULL, and "= NULL" is never true.
constexpr std::string_view kForget =
    "DELETE FROM kept_copy_actions WHERE account_id = ?1 AND message_id_header = ?2 AND folder_id IS ?3 "
    "AND is_read = ?4 AND is_flagged = ?5";

}  // namespace

// With only_replacing set, an action is updated only if one is already recorded; otherwise it is
// inserted or updated.
Result<void> MailStore::record_kept_copy_action(const KeptCopyAction& a, bool only_replacing) const {
  return run_hold(*this, "record_kept_copy_action", HoldKind::Write, [&](Held& held) {
    return execute(held, only_replacing ? kReplace : kRecord, a.account_id, a.message_id_header, a.folder_id,
                   a.is_read, a.is_flagged);
  });
}

Result<std::vector<KeptCopyAction>> MailStore::kept_copy_actions(std::string_view account_id) const {
  return run_hold(*this, "kept_copy_actions", HoldKind::Read, [&](Held& held) -> Result<std::vector<KeptCopyAction>> {
    TW_TRY_ASSIGN(auto stmt, held.connection.cached(kList));
    TW_TRY(stmt.bind_all(account_id));
    // The reads follow the column order of kList. A NULL folder_id comes back as an empty
    // optional, which is the form forget_kept_copy_action needs to match the row again.
    return sql::read_rows(stmt, [](const sql::Statement& row) -> Result<KeptCopyAction> {
      KeptCopyAction a;
      sql::RowReader r(row);
      r.text(a.account_id).text(a.message_id_header).optional_text(a.folder_id).flag(a.is_read).flag(a.is_flagged);
      TW_TRY(r.status());
      return a;
    });
  });
}

Result<void> MailStore::forget_kept_copy_action(const KeptCopyAction& a) const {
  return run_hold(*this, "forget_kept_copy_action", HoldKind::Write, [&](Held& held) {
    return execute(held, kForget, a.account_id, a.message_id_header, a.folder_id, a.is_read, a.is_flagged);
  });
}

}  // namespace tidewell
